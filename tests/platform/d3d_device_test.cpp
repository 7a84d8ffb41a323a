// The Direct3D 7 device, headless: enumeration, defaults and state read-back,
// transforms, vertex lighting, near/far clipping, culling and winding, the
// viewport mapping, Clear and the z-buffer formats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/d3d/d3d.h"
#include "platform/d3d/geometry.h"
#include "tests/support/direct3d.h"
#include "tests/support/headless.h"
#include "tests/support/pixel_formats.h"

namespace {

using namespace test_support;

using namespace d3d_geometry;

// This runs while the program's globals are initialised, so the headless choice of a 1024 x 768
// screen is made ahead of the fixtures. The result is kept because SetUp refuses to go on when it
// is false.
const bool kHeadless = test_support::UseHeadless(1024, 768);

// Arrays of these three structs are passed to the draw calls as raw bytes, and the vertex format
// flag is all that tells the reader how to step through them. Field order therefore has to follow
// the Direct3D layout: position, then normal or colours, then one pair of texture coordinates.
struct Vertex {  // D3DFVF_VERTEX
    float x, y, z, nx, ny, nz, tu, tv;
};
struct LVertex {  // D3DFVF_LVERTEX
    float x, y, z;
    // The reserved word belongs to the D3DFVF_LVERTEX layout. It puts color at byte 16, and
    // dropping it would shift the colours and texture coordinates of each vertex.
    DWORD reserved, color, specular;
    float tu, tv;
};
struct TLVertex {  // D3DFVF_TLVERTEX
    float sx, sy, sz, rhw;
    DWORD color, specular;
    float tu, tv;
};
// The sizes are the strides the device steps by. This catches padding or a missing field, but two
// swapped fields of equal size would still pass.
static_assert(sizeof(Vertex) == 32 && sizeof(LVertex) == 32 && sizeof(TLVertex) == 32);

// An rhw of 1 at all corners means no perspective, so colours and texture coordinates vary
// linearly over the screen. The texture coordinates start at zero, and tests that sample a texture
// set tu and tv on the result.
TLVertex TL(float x, float y, float z = 0.5f, DWORD color = 0xFFFFFFFF) {
    return TLVertex{x, y, z, 1.0f, color, 0, 0, 0};
}
// The position goes through the transforms like an ordinary vertex, but the colour is taken as
// given. With identity matrices x, y and z are clip coordinates directly, since w is then 1.
LVertex LV(float x, float y, float z, DWORD color = 0xFFFFFFFF, float u = 0, float v = 0) {
    return LVertex{x, y, z, 0, color, 0, u, v};
}

// The context is the caller's vector. The strings and the description are copied into it, so
// nothing depends on the callback's pointers after it returns. The bar between name and
// description lets a test match the whole name as a prefix, including where it ends.
HRESULT CollectDevice(char* description, char* name, D3DDEVICEDESC7* desc, void* context) {
    auto* list = static_cast<std::vector<std::pair<std::string, D3DDEVICEDESC7>>*>(context);
    list->emplace_back(std::string(name) + "|" + description, *desc);
    return D3DENUMRET_OK;
}

// The context must be a vector of DDPIXELFORMAT. Formats are stored in the order they arrive,
// which the tests rely on when they check entries by index.
HRESULT CollectFormat(DDPIXELFORMAT* format, void* context) {
    static_cast<std::vector<DDPIXELFORMAT>*>(context)->push_back(*format);
    return D3DENUMRET_OK;
}

// The context is an int that counts the calls. A count of exactly one afterwards shows that the
// enumeration stopped on the cancel result instead of running through its list.
HRESULT CancelAtFirst(DDPIXELFORMAT*, void* context) {
    ++*static_cast<int*>(context);
    return D3DENUMRET_CANCEL;
}

class D3DDeviceTest : public test_support::Direct3DTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        Direct3DTest::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so control comes back here.
        // Without this check the code would go on to use objects that were not made.
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(d3d);
    }
    // The device goes first, because it draws on the two surfaces and may hold references to them.
    void ReleaseObjects() override {
        device.Reset();
        target.Reset();
        zbuffer.Reset();
    }

    // A 3D target of w x h, with a z-buffer of zFormat attached when given,
    // and a device (software unless hardware) on it.
    void MakeDevice(int w, int h, const DDPIXELFORMAT& format, const DDPIXELFORMAT* zFormat,
                    bool hardware = false) {
        // DDSCAPS_3DDEVICE is what makes the surface acceptable as a render target;
        // CreateDeviceChecksTheTarget shows a surface without it being turned down with
        // DDERR_INVALIDCAPS.
        target =
            Surface(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY, w, h, format);
        ASSERT_TRUE(target);
        // The z-buffer has to be attached before the device is created, because the device picks
        // its default for D3DRENDERSTATE_ZENABLE from it: D3DZB_TRUE with one attached,
        // D3DZB_FALSE without. A null zFormat leaves the target without depth.
        if (zFormat) {
            zbuffer = Surface(DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY, w, h, *zFormat);
            ASSERT_TRUE(zbuffer);
            ASSERT_EQ(target->AddAttachedSurface(zbuffer.Get()), DD_OK);
        }
        ASSERT_EQ(d3d->CreateDevice(hardware ? IID_IDirect3DHALDevice : IID_IDirect3DRGBDevice,
                                    target.Get(), device.ReleaseAndGetAddressOf()),
                  D3D_OK);
        ASSERT_TRUE(device);
    }

    // Pixel (x, y) of a surface read through Lock (32 bits: 0x00RRGGBB;
    // 16 bits: the raw word).
    static uint32_t Pixel(IDirectDrawSurface7* s, int x, int y) {
        DDSURFACEDESC2 d;
        d.dwSize = sizeof d;
        // EXPECT is used because the ASSERT macros return without a value and so cannot be used in
        // a function that returns one.
        EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
        // Rows are lPitch bytes apart, which can be more than the width times the pixel size, so
        // the row address must come from the pitch. The copies below go through memcpy, so
        // alignment does not matter.
        const uint8_t* row = static_cast<const uint8_t*>(d.lpSurface) + y * d.lPitch;
        uint32_t v = 0;
        // Colour formats give their size in dwRGBBitCount and depth formats in dwZBufferBitDepth,
        // so a 16 in either one selects the two-byte read. Other sizes are read as four bytes.
        if (d.ddpfPixelFormat.dwRGBBitCount == 16 || d.ddpfPixelFormat.dwZBufferBitDepth == 16) {
            uint16_t w = 0;
            std::memcpy(&w, row + x * 2, 2);
            v = w;
        } else {
            std::memcpy(&v, row + x * 4, 4);
        }
        s->Unlock(nullptr);
        return v;
    }
    // The top byte is masked off, so neither an unused byte nor alpha can affect a comparison.
    // This fits a 32-bit target only; tests on a 16-bit target compare the raw word from Pixel.
    uint32_t Color(int x, int y) { return Pixel(target.Get(), x, y) & 0xFFFFFF; }

    // A size x size X8R8G8B8 mip chain with one level per colour, each level
    // filled with its colour; nil (and a failure) when it cannot be made.
    ComPtr<IDirectDrawSurface7> MipChain(DWORD size, const std::vector<DWORD>& colors) {
        DDSURFACEDESC2 d;
        d.dwSize = sizeof d;
        // With the mipmap and complex caps, one CreateSurface call makes the top level and the
        // smaller ones attached below it. The level count comes from the colours, so a size of 4
        // with three colours gives levels of 4, 2 and 1.
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_MIPMAPCOUNT;
        d.ddsCaps.dwCaps =
            DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX | DDSCAPS_SYSTEMMEMORY;
        d.dwWidth = d.dwHeight = size;
        d.dwMipMapCount = static_cast<DWORD>(colors.size());
        d.ddpfPixelFormat = kX8R8G8B8;
        ComPtr<IDirectDrawSurface7> top;
        EXPECT_EQ(dd->CreateSurface(&d, top.ReleaseAndGetAddressOf(), nullptr), DD_OK);
        ComPtr<IDirectDrawSurface7> level = top;
        // Each round fills the current level and then steps to the one attached below it. Running
        // out of levels while colours remain is a failure, while the null that follows the last
        // colour is harmless because the loop ends there.
        for (DWORD c : colors) {
            if (!level) {
                ADD_FAILURE() << "the chain is shorter than its colours";
                return nullptr;
            }
            DDBLTFX fx;
            fx.dwSize = sizeof fx;
            fx.dwFillColor = c;
            EXPECT_EQ(level->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx),
                      DD_OK);
            DDSCAPS2 caps;
            caps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP;
            ComPtr<IDirectDrawSurface7> next;
            // The return value is ignored because the smallest level has nothing below it. next
            // starts out null and stays so in that case, which is what the check at the top of the
            // loop looks for.
            level->GetAttachedSurface(&caps, next.ReleaseAndGetAddressOf());
            level = next;
        }
        return top;
    }

    // MakeDevice fills these and ReleaseObjects empties them. Members are destroyed in reverse
    // order of declaration, so with the device last it would also go before its surfaces if they
    // were still set.
    ComPtr<IDirectDrawSurface7> target, zbuffer;
    ComPtr<IDirect3DDevice7> device;
};

// ---- Enumeration --------------------------------------------------------------------

TEST_F(D3DDeviceTest, EnumDevicesListsSoftwareThenHardware) {
    std::vector<std::pair<std::string, D3DDEVICEDESC7>> devices;
    // The order of the list is part of the contract here: software first, hardware second. The
    // checks below index into it rather than search by name.
    ASSERT_EQ(d3d->EnumDevices(CollectDevice, &devices), D3D_OK);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].first.substr(0, 14), "RGB Emulation|");
    EXPECT_EQ(devices[1].first.substr(0, 13), "Direct3D HAL|");
    // These refer to elements inside the vector, so nothing may be added to devices while they are
    // in use.
    const D3DDEVICEDESC7& sw = devices[0].second;
    const D3DDEVICEDESC7& hw = devices[1].second;
    EXPECT_FALSE(sw.dwDevCaps & D3DDEVCAPS_HWRASTERIZATION);
    EXPECT_TRUE(hw.dwDevCaps & D3DDEVCAPS_HWRASTERIZATION);
    EXPECT_TRUE(IsEqualGUID(sw.deviceGUID, IID_IDirect3DRGBDevice));
    EXPECT_TRUE(IsEqualGUID(hw.deviceGUID, IID_IDirect3DHALDevice));
    EXPECT_FALSE(IsEqualGUID(sw.deviceGUID, hw.deviceGUID));
    // Both devices must describe textures the same way: sides are powers of two, but width and
    // height may differ, and alpha in palettes is not offered.
    for (const D3DDEVICEDESC7* d : {&sw, &hw}) {
        EXPECT_TRUE(d->dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_POW2);
        EXPECT_FALSE(d->dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_SQUAREONLY);
        EXPECT_FALSE(d->dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE);
        EXPECT_EQ(d->dpcTriCaps.dwSize, sizeof(D3DPRIMCAPS));
    }
    EXPECT_EQ(d3d->EnumDevices(nullptr, nullptr), DDERR_INVALIDPARAMS);
}

TEST_F(D3DDeviceTest, ZBufferFormatsForEachDeviceAndEachCanBeDrawnWith) {
    // Both devices are expected to give the same three formats in the same order: 16-bit depth, 24
    // bits of depth with 8 of stencil, and 32-bit depth. In the second, the 32 counts depth and
    // stencil together, and its mask keeps depth in the upper 24 bits.
    for (const GUID* guid : {&IID_IDirect3DRGBDevice, &IID_IDirect3DHALDevice}) {
        std::vector<DDPIXELFORMAT> formats;
        ASSERT_EQ(d3d->EnumZBufferFormats(*guid, CollectFormat, &formats), D3D_OK);
        ASSERT_EQ(formats.size(), 3u);
        EXPECT_EQ(formats[0].dwFlags, DDPF_ZBUFFER);
        EXPECT_EQ(formats[0].dwZBufferBitDepth, 16u);
        EXPECT_EQ(formats[0].dwStencilBitDepth, 0u);
        EXPECT_EQ(formats[1].dwFlags, DDPF_ZBUFFER | DDPF_STENCILBUFFER);
        EXPECT_EQ(formats[1].dwZBufferBitDepth, 32u);
        EXPECT_EQ(formats[1].dwStencilBitDepth, 8u);
        EXPECT_EQ(formats[1].dwZBitMask, 0xFFFFFF00u);
        EXPECT_EQ(formats[2].dwZBufferBitDepth, 32u);
        EXPECT_EQ(formats[2].dwZBitMask, 0xFFFFFFFFu);
    }
    int calls = 0;
    // Cancelling counts as a normal end of the enumeration, so the result is still D3D_OK.
    EXPECT_EQ(d3d->EnumZBufferFormats(IID_IDirect3DRGBDevice, CancelAtFirst, &calls), D3D_OK);
    EXPECT_EQ(calls, 1);
    // An interface id that names no device must be refused before the callback runs. The context
    // here is an int, which CollectFormat would treat as a vector.
    EXPECT_EQ(d3d->EnumZBufferFormats(IID_IDirect3D7, CollectFormat, &calls), DDERR_INVALIDPARAMS);

    // Every format works as the device's z-buffer: a far quad drawn after a
    // near one stays hidden where they overlap, and Clear writes the top value.
    std::vector<DDPIXELFORMAT> formats;
    d3d->EnumZBufferFormats(IID_IDirect3DHALDevice, CollectFormat, &formats);
    // These are the stored forms of depth 1.0, indexed in the order of the enumeration. The second
    // has a zero low byte because that is the stencil part. A further format in the enumeration
    // would need its own entry here.
    const uint32_t clearedValue[] = {0xFFFF, 0xFFFFFF00, 0xFFFFFFFF};
    for (size_t i = 0; i < formats.size(); ++i) {
        SCOPED_TRACE(i);
        MakeDevice(16, 16, kX8R8G8B8, &formats[i], true);
        EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0),
                  D3D_OK);
        EXPECT_EQ(Pixel(zbuffer.Get(), 3, 3), clearedValue[i]);
        DWORD z = 0;
        // Nothing in the test switches depth testing on. It is on because MakeDevice attached a
        // z-buffer before creating the device.
        device->GetRenderState(D3DRENDERSTATE_ZENABLE, &z);
        EXPECT_EQ(z, DWORD(D3DZB_TRUE));
        device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        // The near quad covers pixels 0 to 7 both ways and the far one 4 to 11, so they share the
        // square from 4 to 7. The far quad is drawn second and its 0.75 fails the default
        // less-or-equal test against 0.25 there, so pixel (5, 5) stays red.
        const TLVertex nearQuad[4] = {TL(0, 0, 0.25f, 0xFF0000), TL(8, 0, 0.25f, 0xFF0000),
                                      TL(0, 8, 0.25f, 0xFF0000), TL(8, 8, 0.25f, 0xFF0000)};
        const TLVertex farQuad[4] = {TL(4, 4, 0.75f, 0x00FF00), TL(12, 4, 0.75f, 0x00FF00),
                                     TL(4, 12, 0.75f, 0x00FF00), TL(12, 12, 0.75f, 0x00FF00)};
        ASSERT_EQ(
            device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, (void*)nearQuad, 4, 0),
            D3D_OK);
        ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, (void*)farQuad, 4, 0),
                  D3D_OK);
        EXPECT_EQ(Color(5, 5), 0xFF0000u);    // both: the near one wins
        EXPECT_EQ(Color(10, 10), 0x00FF00u);  // far only
        EXPECT_EQ(Color(2, 2), 0xFF0000u);
        // Each round needs a fresh set, because the z-buffer format is fixed when the surface is
        // made. The device is let go before the surfaces it was made on.
        device.Reset();
        target.Reset();
        zbuffer.Reset();
    }
}

TEST_F(D3DDeviceTest, TextureFormatsAreTheFourInOrder) {
    MakeDevice(8, 8, kX8R8G8B8, nullptr);
    std::vector<DDPIXELFORMAT> formats;
    ASSERT_EQ(device->EnumTextureFormats(CollectFormat, &formats), D3D_OK);
    ASSERT_EQ(formats.size(), 4u);
    // Each row holds the bit count and the four channel masks. The alpha mask also decides the
    // expected flags: a row with a nonzero mask must carry DDPF_ALPHAPIXELS, and a row with zero
    // must not.
    struct Expected {
        DWORD bits, r, g, b, a;
    } const expected[] = {{16, 0xF800, 0x07E0, 0x001F, 0},
                          {16, 0x7C00, 0x03E0, 0x001F, 0x8000},
                          {32, 0xFF0000, 0xFF00, 0xFF, 0},
                          {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const DDPIXELFORMAT& f = formats[i];
        EXPECT_EQ(f.dwSize, sizeof(DDPIXELFORMAT));
        EXPECT_EQ(f.dwFlags, DDPF_RGB | (expected[i].a ? DDPF_ALPHAPIXELS : 0));
        EXPECT_EQ(f.dwRGBBitCount, expected[i].bits);
        EXPECT_EQ(f.dwRBitMask, expected[i].r);
        EXPECT_EQ(f.dwGBitMask, expected[i].g);
        EXPECT_EQ(f.dwBBitMask, expected[i].b);
        EXPECT_EQ(f.dwRGBAlphaBitMask, expected[i].a);
    }
    int calls = 0;
    device->EnumTextureFormats(CancelAtFirst, &calls);
    EXPECT_EQ(calls, 1);
}

TEST_F(D3DDeviceTest, CreateDeviceChecksTheTarget) {
    ComPtr<IDirect3DDevice7> dev;
    // Each refused call below has one thing wrong with it, so each error code is tied to one
    // cause. This surface has a usable pixel format but lacks the 3D cap.
    auto plain = Surface(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 8, 8, kX8R8G8B8);
    EXPECT_EQ(d3d->CreateDevice(IID_IDirect3DRGBDevice, plain.Get(), dev.ReleaseAndGetAddressOf()),
              DDERR_INVALIDCAPS);
    EXPECT_FALSE(dev);
    // Here the caps are right and the 24-bit pixel format is the reason for refusal.
    auto rgb24 = Surface(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY, 8, 8,
                         RGBFormat(24, 0xFF0000, 0xFF00, 0xFF, 0));
    EXPECT_EQ(d3d->CreateDevice(IID_IDirect3DRGBDevice, rgb24.Get(), dev.ReleaseAndGetAddressOf()),
              DDERR_INVALIDPIXELFORMAT);
    auto ok =
        Surface(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY, 8, 8, kR5G6B5);
    // The target is usable in this call, but the id names an interface and not a device. The next
    // call has a device id and no target.
    EXPECT_EQ(d3d->CreateDevice(IID_IDirectDraw7, ok.Get(), dev.ReleaseAndGetAddressOf()),
              DDERR_INVALIDPARAMS);
    EXPECT_EQ(d3d->CreateDevice(IID_IDirect3DHALDevice, nullptr, dev.ReleaseAndGetAddressOf()),
              DDERR_INVALIDPARAMS);
    ASSERT_EQ(d3d->CreateDevice(IID_IDirect3DHALDevice, ok.Get(), dev.ReleaseAndGetAddressOf()),
              D3D_OK);
    D3DDEVICEDESC7 caps;
    ASSERT_EQ(dev->GetCaps(&caps), D3D_OK);
    EXPECT_TRUE(caps.dwDevCaps & D3DDEVCAPS_HWRASTERIZATION);
    ComPtr<IDirect3D7> back;
    ASSERT_EQ(dev->GetDirect3D(back.ReleaseAndGetAddressOf()), D3D_OK);
    // The getters must hand back the same interface pointers that went in, so plain pointer
    // comparison is enough. The ComPtr releases the reference each getter adds.
    EXPECT_EQ(back.Get(), d3d.Get());
    ComPtr<IDirectDrawSurface7> rt;
    ASSERT_EQ(dev->GetRenderTarget(rt.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(rt.Get(), ok.Get());
}

// ---- States -------------------------------------------------------------------------

TEST_F(D3DDeviceTest, DefaultsAreDirect3DsAndGetReturnsWhatWasSet) {
    MakeDevice(8, 8, kX8R8G8B8, nullptr);
    struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } const renderDefaults[] = {
        {D3DRENDERSTATE_ANTIALIAS, D3DANTIALIAS_NONE},
        {D3DRENDERSTATE_TEXTUREPERSPECTIVE, 1},
        {D3DRENDERSTATE_ZENABLE, D3DZB_FALSE},  // no z-buffer attached
        {D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID},
        {D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRENDERSTATE_ZWRITEENABLE, 1},
        {D3DRENDERSTATE_ALPHATESTENABLE, 0},
        {D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE},
        {D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO},
        {D3DRENDERSTATE_CULLMODE, D3DCULL_CCW},
        {D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRENDERSTATE_ALPHAREF, 0},
        {D3DRENDERSTATE_ALPHAFUNC, D3DCMP_ALWAYS},
        {D3DRENDERSTATE_DITHERENABLE, 0},
        {D3DRENDERSTATE_ALPHABLENDENABLE, 0},
        {D3DRENDERSTATE_FOGENABLE, 0},
        {D3DRENDERSTATE_SPECULARENABLE, 0},
        {D3DRENDERSTATE_COLORKEYENABLE, 0},
        {D3DRENDERSTATE_TEXTUREFACTOR, 0xFFFFFFFF},
        {D3DRENDERSTATE_CLIPPING, 1},
        {D3DRENDERSTATE_LIGHTING, 1},
        {D3DRENDERSTATE_AMBIENT, 0},
        {D3DRENDERSTATE_NORMALIZENORMALS, 0},
    };
    for (const auto& c : renderDefaults) {
        // The odd starting value makes a getter that returns success without writing anything show
        // up as a wrong value.
        DWORD v = 0xDEADBEEF;
        ASSERT_EQ(device->GetRenderState(c.state, &v), D3D_OK);
        EXPECT_EQ(v, c.value) << "render state " << c.state;
        // Adding 7 takes most of these states outside their meaningful values, so the test also
        // fixes that the device stores what it is given without judging it. The sum may wrap: the
        // texture factor 0xFFFFFFFF becomes 6. The device is not drawn with afterwards, so the
        // strange states do no harm.
        ASSERT_EQ(device->SetRenderState(c.state, c.value + 7), D3D_OK);
        ASSERT_EQ(device->GetRenderState(c.state, &v), D3D_OK);
        EXPECT_EQ(v, c.value + 7) << "render state " << c.state;
    }
    struct {
        DWORD stage;
        D3DTEXTURESTAGESTATETYPE state;
        DWORD value;
    } const stageDefaults[] = {
        {0, D3DTSS_COLOROP, D3DTOP_MODULATE},   {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
        {0, D3DTSS_COLORARG2, D3DTA_CURRENT},   {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
        {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},   {0, D3DTSS_ALPHAARG2, D3DTA_CURRENT},
        {0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP}, {0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP},
        {0, D3DTSS_MAGFILTER, D3DTFG_POINT},    {0, D3DTSS_MINFILTER, D3DTFN_POINT},
        {0, D3DTSS_MIPFILTER, D3DTFP_NONE},     {0, D3DTSS_MIPMAPLODBIAS, 0},
        {1, D3DTSS_COLOROP, D3DTOP_DISABLE},    {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
        {1, D3DTSS_MAGFILTER, D3DTFG_POINT},    {1, D3DTSS_TEXCOORDINDEX, 1},
    };
    // These are only read, so the stages keep their defaults. Stage 0 multiplies the texture with
    // the current colour, and stage 1 is disabled, which ends the chain after a single texture.
    for (const auto& c : stageDefaults) {
        DWORD v = 0xDEADBEEF;
        ASSERT_EQ(device->GetTextureStageState(c.stage, c.state, &v), D3D_OK);
        EXPECT_EQ(v, c.value) << "stage " << c.stage << " state " << c.state;
    }
    float bias = -1.3f;
    DWORD bits = 0;
    // The state is a DWORD that carries the bits of a float. A conversion by value would lose the
    // fraction and the sign, so the bits are copied and must come back unchanged.
    std::memcpy(&bits, &bias, 4);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_MIPMAPLODBIAS, bits), D3D_OK);
    DWORD v = 0;
    device->GetTextureStageState(0, D3DTSS_MIPMAPLODBIAS, &v);
    EXPECT_EQ(v, bits);
    // D3DTSS_ADDRESS is a shorthand that sets the addressing for both directions, so reading the V
    // state alone must show the clamp.
    device->SetTextureStageState(0, D3DTSS_ADDRESS, D3DTADDRESS_CLAMP);
    device->GetTextureStageState(0, D3DTSS_ADDRESSV, &v);
    EXPECT_EQ(v, DWORD(D3DTADDRESS_CLAMP));

    // Ids outside the tables are refused in both directions: 0 and 300 for render states, 40 for a
    // stage state, and stage 8, the first past the valid 0 to 7.
    EXPECT_EQ(device->GetRenderState(D3DRENDERSTATETYPE(0), &v), DDERR_INVALIDPARAMS);
    EXPECT_EQ(device->SetRenderState(D3DRENDERSTATETYPE(300), 1), DDERR_INVALIDPARAMS);
    EXPECT_EQ(device->SetTextureStageState(8, D3DTSS_COLOROP, 1), DDERR_INVALIDPARAMS);
    EXPECT_EQ(device->GetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(40), &v),
              DDERR_INVALIDPARAMS);

    // Material, viewport, lights, scenes.
    D3DMATERIAL7 m, got;
    EXPECT_EQ(device->GetMaterial(&got), D3D_OK);
    // The material starts with a diffuse alpha of zero. Lit vertices take their alpha from it, so
    // a program that wants opaque lit geometry has to set a material first.
    EXPECT_EQ(got.diffuse.a, 0.0f);
    m.diffuse = {1, 0.5f, 0.25f, 0.6f};
    m.power = 3;
    device->SetMaterial(&m);
    device->GetMaterial(&got);
    EXPECT_EQ(std::memcmp(&m, &got, sizeof m), 0);

    D3DVIEWPORT7 vp;
    // With no viewport set, the device uses the whole 8 x 8 target and a depth range that ends at
    // 1.
    ASSERT_EQ(device->GetViewport(&vp), D3D_OK);
    EXPECT_EQ(vp.dwWidth, 8u);
    EXPECT_EQ(vp.dwHeight, 8u);
    EXPECT_EQ(vp.dvMaxZ, 1.0f);
    vp = D3DVIEWPORT7{2, 1, 6, 7, 0, 1};
    // This one fits exactly, as 2 + 6 and 1 + 7 both reach 8. The next one is refused because 4 +
    // 6 is 10, past the width of 8, and the refused call must leave the earlier x of 2 in place.
    EXPECT_EQ(device->SetViewport(&vp), D3D_OK);
    D3DVIEWPORT7 tooWide{4, 0, 6, 8, 0, 1};
    EXPECT_EQ(device->SetViewport(&tooWide), DDERR_INVALIDPARAMS);
    ASSERT_EQ(device->GetViewport(&vp), D3D_OK);
    EXPECT_EQ(vp.dwX, 2u);

    D3DLIGHT7 light;
    light.dltType = D3DLIGHT_DIRECTIONAL;
    light.dcvDiffuse = {1, 1, 1, 0};
    light.dvDirection = {0, -1, 0};
    light.dvRange = 1.8439089e18f;
    D3DLIGHT7 gotLight;
    // A light does not exist until it is set, so reading one before that is an error and does not
    // return defaults.
    EXPECT_EQ(device->GetLight(0, &gotLight), DDERR_INVALIDPARAMS);
    ASSERT_EQ(device->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(device->GetLight(0, &gotLight), D3D_OK);
    EXPECT_EQ(std::memcmp(&light, &gotLight, sizeof light), 0);
    BOOL on = 1;
    // Setting a light does not switch it on. The variable starts at 1, so reading 0 proves that
    // the getter wrote to it.
    device->GetLightEnable(0, &on);
    EXPECT_EQ(on, 0);
    device->LightEnable(0, 1);
    device->GetLightEnable(0, &on);
    EXPECT_NE(on, 0);

    // Scenes must be paired and do not nest. An end without a begin and a second begin each have
    // their own error, and the refused begin leaves the open scene intact for the EndScene that
    // follows.
    EXPECT_EQ(device->EndScene(), D3DERR_SCENE_NOT_IN_SCENE);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3DERR_SCENE_IN_SCENE);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    DWORD passes = 0;
    EXPECT_EQ(device->ValidateDevice(&passes), D3D_OK);
    EXPECT_EQ(passes, 1u);
}

TEST_F(D3DDeviceTest, TransformsSetGetAndMultiply) {
    MakeDevice(8, 8, kX8R8G8B8, nullptr);
    D3DMATRIX m;
    const D3DMATRIX identity = Identity();
    for (D3DTRANSFORMSTATETYPE t :
         {D3DTRANSFORMSTATE_WORLD, D3DTRANSFORMSTATE_VIEW, D3DTRANSFORMSTATE_PROJECTION}) {
        ASSERT_EQ(device->GetTransform(t, &m), D3D_OK);
        EXPECT_EQ(std::memcmp(&m, &identity, sizeof m), 0);
    }
    D3DMATRIX a = Identity(), b = Identity();
    for (int i = 0; i < 16; ++i) {
        (&a._11)[i] = float(i + 1) * 0.5f;
    }
    // Direct3D multiplies row vectors from the left, so a translation sits in the fourth row. The
    // values of a are all different, 0.5 to 8, so an element read from the wrong place would show.
    b._41 = 3;  // a translation
    ASSERT_EQ(device->SetTransform(D3DTRANSFORMSTATE_VIEW, &a), D3D_OK);
    ASSERT_EQ(device->GetTransform(D3DTRANSFORMSTATE_VIEW, &m), D3D_OK);
    EXPECT_EQ(std::memcmp(&m, &a, sizeof m), 0);
    ASSERT_EQ(device->MultiplyTransform(D3DTRANSFORMSTATE_VIEW, &b), D3D_OK);
    device->GetTransform(D3DTRANSFORMSTATE_VIEW, &m);
    // The order matters. With b first, element _41 is 3 * 0.5 + 6.5 = 8. With a first it would be
    // 6.5 + 3 * 8 = 30.5.
    const D3DMATRIX expected = Multiply(b, a);  // b applied first
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ((&m._11)[i], (&expected._11)[i]) << i;
    }
    EXPECT_EQ(device->SetTransform(D3DTRANSFORMSTATETYPE(0), &a), DDERR_INVALIDPARAMS);
    EXPECT_EQ(device->GetTransform(D3DTRANSFORMSTATE_WORLD, nullptr), DDERR_INVALIDPARAMS);
}

TEST_F(D3DDeviceTest, SetTextureKeepsAReferenceAndGetTextureHandsOutANewOne) {
    MakeDevice(8, 8, kX8R8G8B8, nullptr);
    auto tex = Surface(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 4, 4, kR5G6B5);
    IDirectDrawSurface7* raw = tex.Get();
    // Release returns the count that remains, so an AddRef and Release pair reads the reference
    // count without changing it. The checks compare against base, so they do not depend on how
    // many references the surface starts with.
    raw->AddRef();
    const ULONG base = raw->Release();
    ASSERT_EQ(device->SetTexture(0, raw), D3D_OK);
    raw->AddRef();
    EXPECT_EQ(raw->Release(), base + 1);
    IDirectDrawSurface7* got = nullptr;
    ASSERT_EQ(device->GetTexture(0, &got), D3D_OK);
    EXPECT_EQ(got, raw);
    // Now the device holds one reference and the caller another through got, hence base + 2. The
    // caller has to release its own, as the next step does.
    raw->AddRef();
    EXPECT_EQ(raw->Release(), base + 2);
    got->Release();
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    // got still holds the old pointer at this point, so the getter must write null for an empty
    // stage and not leave the variable alone.
    ASSERT_EQ(device->GetTexture(0, &got), D3D_OK);
    EXPECT_EQ(got, nullptr);
    raw->AddRef();
    EXPECT_EQ(raw->Release(), base);
    EXPECT_EQ(device->SetTexture(8, raw), DDERR_INVALIDPARAMS);
}

// ---- Lighting -----------------------------------------------------------------------

TEST(D3DLighting, DirectionalLightAgainstHandWorkedValues) {
    struct Case {
        const char* name;
        D3DVECTOR normal;
        D3DVECTOR direction;  // the way the light travels
        bool normalize;
        float globalAmbient;
        float expected[4];  // r, g, b, a
    };
    // Material: diffuse (0.8, 0.6, 0.4, 0.6), ambient (0.5, 0.5, 0.5),
    // emissive (0.1, 0, 0). Light: diffuse (1, 0.5, 1), ambient 0.2.
    const Case cases[] = {
        // Facing the light: 0.1 + 0.5 * 0.2 + 0.8 = 1.0; 0.1 + 0.3; 0.1 + 0.4.
        {"facing", {0, 1, 0}, {0, -1, 0}, false, 0, {1.0f, 0.4f, 0.5f, 0.6f}},
        // At 60 degrees: N.L = 0.5.
        {"sixty", {0, 0.5f, 0.8660254f}, {0, -1, 0}, false, 0, {0.6f, 0.25f, 0.3f, 0.6f}},
        // Facing away: emissive and ambient only.
        {"away", {0, -1, 0}, {0, -1, 0}, false, 0, {0.2f, 0.1f, 0.1f, 0.6f}},
        // Global ambient adds to the light's: 0.5 * (0.2 + 0.4).
        {"ambient", {0, -1, 0}, {0, -1, 0}, false, 0.4f, {0.4f, 0.3f, 0.3f, 0.6f}},
        // A normal of length 2 doubles the diffuse term unless normalised.
        {"long", {0, 2, 0}, {0, -1, 0}, false, 0, {1.0f, 0.7f, 0.9f, 0.6f}},
        {"normalised", {0, 2, 0}, {0, -1, 0}, true, 0, {1.0f, 0.4f, 0.5f, 0.6f}},
        // The light's direction need not be unit length.
        {"long light", {1, 0, 0}, {-3, 0, 0}, false, 0, {1.0f, 0.4f, 0.5f, 0.6f}},
    };
    // The long normal shows where clamping falls. With N.L = 2 red would be 0.1 + 0.1 + 1.6 = 1.8
    // and is cut to 1, while green is 0.1 + 0.6 = 0.7 and blue 0.1 + 0.8 = 0.9. Alpha is the
    // material's 0.6 throughout, whatever the light does.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LightingSetup s;
        s.material.diffuse = {0.8f, 0.6f, 0.4f, 0.6f};
        s.material.ambient = {0.5f, 0.5f, 0.5f, 1};
        s.material.emissive = {0.1f, 0, 0, 0};
        s.ambient = {c.globalAmbient, c.globalAmbient, c.globalAmbient, 0};
        s.normalizeNormals = c.normalize;
        D3DLIGHT7 l;
        l.dltType = D3DLIGHT_DIRECTIONAL;
        l.dcvDiffuse = {1, 0.5f, 1, 0};
        l.dcvAmbient = {0.2f, 0.2f, 0.2f, 0};
        l.dvDirection = c.direction;
        // LightVertex works on lights that went through PrepareLight, not on a raw D3DLIGHT7. The
        // case with direction (-3, 0, 0) depends on the length being taken out somewhere along
        // this path, otherwise its diffuse term would be three times too large.
        s.lights.push_back(PrepareLight(l));
        float d[4], sp[3];
        LightVertex(s, D3DVECTOR{}, c.normal, d, sp);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(d[i], c.expected[i], 1e-5f) << "channel " << i;
        }
        // Neither the material nor the light is given a specular colour, so the separate specular
        // output has to stay at zero.
        EXPECT_EQ(sp[0] + sp[1] + sp[2], 0.0f);
    }
}

TEST(D3DLighting, PointAndSpotLightsAttenuateAndCut) {
    LightingSetup s;
    s.material.diffuse = {1, 1, 1, 1};
    D3DLIGHT7 l;
    l.dltType = D3DLIGHT_POINT;
    l.dcvDiffuse = {1, 1, 1, 0};
    l.dvPosition = {0, 2, 0};
    l.dvRange = 10;
    l.dvAttenuation0 = 1;
    l.dvAttenuation2 = 0.25f;  // 1 / (1 + 0.25 * 4) = 0.5 at distance 2
    // The vertex is at the origin with its normal pointing straight up at the light, so N.L is 1
    // and the result is the attenuation alone.
    s.lights.push_back(PrepareLight(l));
    float d[4], sp[3];
    LightVertex(s, D3DVECTOR{}, D3DVECTOR{0, 1, 0}, d, sp);
    EXPECT_NEAR(d[0], 0.5f, 1e-5f);
    // The range is changed on the prepared light itself. At distance 2 the vertex is now past 1.5,
    // and the light must drop out entirely; the range is a hard cut and not a fade.
    s.lights[0].range = 1.5f;  // out of range
    LightVertex(s, D3DVECTOR{}, D3DVECTOR{0, 1, 0}, d, sp);
    EXPECT_NEAR(d[0], 0.0f, 1e-6f);

    // A spot pointing down from (0, 2, 0): inside theta full, outside phi
    // nothing, between them the falloff curve.
    l.dltType = D3DLIGHT_SPOT;
    // With the attenuation a constant 1, only the cone and the angle to the normal shape the
    // result. The light's position and its range of 10 carry over from the point light above.
    l.dvAttenuation0 = 1;
    l.dvAttenuation2 = 0;
    l.dvDirection = {0, -1, 0};
    l.dvTheta = 0.5f;  // half-angles 0.25 and 0.5 rad
    l.dvPhi = 1.0f;
    l.dvFalloff = 1;
    s.lights = {PrepareLight(l)};
    const D3DVECTOR up{0, 1, 0};
    LightVertex(s, D3DVECTOR{0, 0, 0}, up, d, sp);
    EXPECT_NEAR(d[0], 1.0f, 1e-5f);
    // The light is 2 above the plane, so a point 2 * tan(angle) to the side is seen at that angle
    // from the axis. Here 0.7 is beyond the outer half-angle of 0.5.
    const float far = 2.0f * std::tan(0.7f);  // 0.7 rad off the axis
    LightVertex(s, D3DVECTOR{far, 0, 0}, up, d, sp);
    EXPECT_NEAR(d[0], 0.0f, 1e-6f);
    const float mid = 2.0f * std::tan(0.4f);
    LightVertex(s, D3DVECTOR{mid, 0, 0}, up, d, sp);
    const float rho = std::cos(0.4f);
    // A falloff of 1 makes the curve linear in the cosine. At 0.4 rad this gives (0.921 - 0.878) /
    // (0.969 - 0.878), about 0.476, and multiplied by N.L the expected value is about 0.44.
    const float spot = (rho - std::cos(0.5f)) / (std::cos(0.25f) - std::cos(0.5f));
    EXPECT_NEAR(d[0], spot * rho, 1e-4f);  // N.L = cos(0.4) too
}

// Identity matrices make the given positions clip coordinates with w = 1. Culling is off so that a
// test only has to care about winding when it sets a mode itself. Lighting keeps the default of
// DrawSetup.
DrawSetup IdentitySetup(int w = 8, int h = 8) {
    DrawSetup s;
    s.world = s.view = s.projection = Identity();
    s.viewport = D3DVIEWPORT7{0, 0, DWORD(w), DWORD(h), 0, 1};
    s.cullMode = D3DCULL_NONE;
    return s;
}

TEST(D3DGeometry, VertexFormatsLitPrelitAndUnlit) {
    DrawSetup s = IdentitySetup();
    s.lightingSetup.material.diffuse = {1, 1, 1, 0.6f};
    D3DLIGHT7 l;
    l.dltType = D3DLIGHT_DIRECTIONAL;
    l.dcvDiffuse = {1, 1, 1, 0};
    l.dvDirection = {0, 0, 1};  // into the screen, onto a normal of -z
    s.lightingSetup.lights.push_back(PrepareLight(l));
    // World turns the normal +x into -z: (x, y, z) -> (z, y, -x), a turn about y.
    s.world = Identity();
    // With row vectors the normal (1, 0, 0) picks out the first row and becomes (0, 0, -1),
    // straight against the light, so N.L is 1. A corner such as (0, -0.5, -0.5) becomes (-0.5,
    // -0.5, 0), which keeps the triangle inside the depth range and unclipped.
    s.world._11 = 0;
    s.world._13 = -1;
    s.world._31 = 1;
    s.world._33 = 0;
    // The triangle lies in the yz plane and is turned to face the screen.
    const Vertex tri[3] = {{0, -0.5f, -0.5f, 1, 0, 0, 0, 0},
                           {0, -0.5f, 0.5f, 1, 0, 0, 1, 0},
                           {0, 0.5f, 0.0f, 1, 0, 0, 0, 1}};
    Scratch scratch;
    std::vector<RasterVertex> out;
    ASSERT_TRUE(
        BuildTriangles(s, D3DPT_TRIANGLELIST, D3DFVF_VERTEX, tri, 3, nullptr, 0, scratch, out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NEAR(out[0].r, 1.0f, 1e-5f);
    EXPECT_NEAR(out[0].a, 0.6f, 1e-5f);  // alpha from the material's diffuse

    // Lighting off: D3DFVF_VERTEX is opaque white whatever the material.
    s.lighting = false;
    // The output is emptied before each build so that the size checked afterwards belongs to that
    // call alone. The scratch storage is passed along again without any reset.
    out.clear();
    // An all-zero material would give black with zero alpha if it were consulted. The sum of 4
    // below therefore means all four channels came out as 1 without it.
    s.lightingSetup.material.diffuse = {0, 0, 0, 0};
    ASSERT_TRUE(
        BuildTriangles(s, D3DPT_TRIANGLELIST, D3DFVF_VERTEX, tri, 3, nullptr, 0, scratch, out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].r + out[1].g + out[1].b + out[1].a, 4.0f);

    // D3DFVF_LVERTEX keeps its colours with lighting on.
    s.lighting = true;
    s.world = Identity();
    // The alpha byte 0x80 has to arrive as 128 / 255 and not as one half, so colours are scaled by
    // 255. Each corner has its own primary colour, which also shows that corners keep their order.
    const LVertex lit[3] = {LV(-0.5f, -0.5f, 0, 0x80FF0000), LV(0.5f, -0.5f, 0, 0x8000FF00),
                            LV(0, 0.5f, 0, 0x800000FF)};
    out.clear();
    ASSERT_TRUE(
        BuildTriangles(s, D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, lit, 3, nullptr, 0, scratch, out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NEAR(out[0].r, 1.0f, 1e-6f);
    EXPECT_NEAR(out[0].g, 0.0f, 1e-6f);
    EXPECT_NEAR(out[2].b, 1.0f, 1e-6f);
    EXPECT_NEAR(out[2].a, 128.0f / 255.0f, 1e-6f);

    // Viewport mapping: x -1..1 onto the width, y up onto rows down, pixel
    // centres on whole coordinates (the rasteriser's are on halves).
    s.viewport = D3DVIEWPORT7{10, 20, 100, 50, 0.25f, 0.75f};
    const LVertex corners[3] = {LV(-1, 1, 0), LV(1, 1, 0.5f), LV(-1, -1, 1)};
    out.clear();
    ASSERT_TRUE(BuildTriangles(s, D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, corners, 3, nullptr, 0,
                               scratch, out));
    ASSERT_EQ(out.size(), 3u);
    // For x = -1 the column is 10 + 0 * 100 + 0.5 = 10.5, and for x = 1 it is 110.5. Rows run the
    // other way: y = 1 gives 20.5 and y = -1 gives 70.5. Depth 0 to 1 is squeezed into 0.25 to
    // 0.75, so 0.5 stays 0.5.
    EXPECT_FLOAT_EQ(out[0].sx, 10.5f);
    EXPECT_FLOAT_EQ(out[0].sy, 20.5f);
    EXPECT_FLOAT_EQ(out[0].sz, 0.25f);
    EXPECT_FLOAT_EQ(out[1].sx, 110.5f);
    EXPECT_FLOAT_EQ(out[1].sz, 0.5f);
    EXPECT_FLOAT_EQ(out[2].sy, 70.5f);
    EXPECT_FLOAT_EQ(out[2].sz, 0.75f);

    // Bad input: an index past the vertices, an unknown format.
    const WORD bad[3] = {0, 1, 3};
    // The vertices themselves are good, but index 3 is one past the last of three, so the whole
    // call reports failure.
    EXPECT_FALSE(
        BuildTriangles(s, D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, lit, 3, bad, 3, scratch, out));
    EXPECT_FALSE(BuildTriangles(s, D3DPT_TRIANGLELIST, 0x142, lit, 3, nullptr, 0, scratch, out));
}

// ---- Clipping -----------------------------------------------------------------------

// A projection with near 1 and far 11: z' = (z - 1) * 1.1, w = z.
DrawSetup PerspectiveSetup() {
    DrawSetup s = IdentitySetup(100, 100);
    // The matrix is cleared first so that _44 is 0 and w comes from _34 alone. At z = 1 the depth
    // is 0, and at z = 11 it is 11 over a w of 11, which is 1.
    s.projection = D3DMATRIX{};
    s.projection._11 = 1;
    s.projection._22 = 1;
    s.projection._33 = 1.1f;
    s.projection._34 = 1;
    s.projection._43 = -1.1f;
    s.lighting = false;
    return s;
}

TEST(D3DGeometry, NearAndFarPlaneClipping) {
    // ClipPolygon itself: one vertex behind the near plane makes a quad; the
    // new vertices lie on z = 0 with the attributes interpolated.
    ClipVertex in[3];
    // The edges from this vertex to the other two run from z = -1 to z = 1, so both cross the
    // plane at their middle. That is why u and r are expected at 0.5 and w, going from 1 to 2, at
    // 1.5.
    in[0] = ClipVertex{0, 0, -1, 1};
    in[0].u = 0;
    in[0].r = 0;
    in[1] = ClipVertex{1, 0, 1, 2};
    in[1].u = 1;
    in[1].r = 1;
    in[2] = ClipVertex{0, 1, 1, 2};
    in[2].u = 1;
    in[2].r = 1;
    ClipVertex out[kMaxClipVertices];
    const int n = ClipPolygon(in, 3, out);
    // Two corners are kept and two new points replace the one behind the plane, which makes four.
    ASSERT_EQ(n, 4);
    int onPlane = 0;
    for (int i = 0; i < n; ++i) {
        EXPECT_GE(out[i].z, -1e-6f);
        if (std::fabs(out[i].z) < 1e-6f) {
            ++onPlane;
            EXPECT_NEAR(out[i].u, 0.5f, 1e-6f);  // halfway from z -1 to z 1
            EXPECT_NEAR(out[i].r, 0.5f, 1e-6f);
            EXPECT_NEAR(out[i].w, 1.5f, 1e-6f);
        }
    }
    EXPECT_EQ(onPlane, 2);

    // Through the whole stage, counting the vertices handed on.
    struct Case {
        const char* name;
        float z[3];
        size_t vertices;
    } const cases[] = {
        {"in front", {2, 3, 4}, 3},         {"one behind", {0.5f, 3, 4}, 6},
        {"two behind", {0.5f, 0.2f, 4}, 3}, {"all behind", {0.5f, 0.2f, -4}, 0},
        {"past far", {20, 30, 40}, 0},      {"crossing far", {5, 30, 5}, 6},
        {"both planes", {0.5f, 30, 5}, 9},
    };
    // The vertex counts follow from the shape left after clipping, cut into a fan. For 0.5, 30 and
    // 5 the near plane turns the triangle into a quad, the far plane takes off one corner and adds
    // two, and the resulting five corners make three triangles, or nine vertices.
    DrawSetup s = PerspectiveSetup();
    Scratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Small x, y so that the side planes never reject.
        const LVertex tri[3] = {LV(-0.1f, -0.1f, c.z[0]), LV(0.1f, -0.1f, c.z[1]),
                                LV(0, 0.1f, c.z[2])};
        std::vector<RasterVertex> result;
        ASSERT_TRUE(BuildTriangles(s, D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, tri, 3, nullptr, 0,
                                   scratch, result));
        EXPECT_EQ(result.size(), c.vertices);
        for (const RasterVertex& v : result) {
            // The small margins allow for rounding at the new points on the planes. A positive rhw
            // shows that no vertex with zero or negative w reached the divide by w.
            EXPECT_GE(v.sz, -1e-5f);
            EXPECT_LE(v.sz, 1 + 1e-5f);
            EXPECT_GT(v.rhw, 0);
        }
    }
}

// A vertex exactly on the near plane is inside and comes out once: no doubled
// vertex (a degenerate triangle) where an edge merely touches the plane.
TEST(D3DGeometry, VertexOnThePlaneIsKeptOnce) {
    struct Case {
        const char* name;
        float z[3];  // w = 2 throughout: z 0 is on the near plane, z < 0 behind it
        int vertices;
    } const cases[] = {
        {"one on, two in front", {0, 1, 1}, 3},
        {"one on, one in front, one behind", {0, 1, -1}, 3},
        {"one on, one behind, one in front", {0, -1, 1}, 3},
        {"two on, one in front", {0, 0, 1}, 3},
        {"two on, one behind", {0, 0, -1}, 0},
        {"one on, two behind", {0, -1, -1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The x and y values differ between the corners, so two equal neighbours in the output can
        // only be the same point emitted twice.
        ClipVertex in[3] = {ClipVertex{0, 0, c.z[0], 2}, ClipVertex{1, 0, c.z[1], 2},
                            ClipVertex{0, 1, c.z[2], 2}};
        ClipVertex out[kMaxClipVertices];
        const int n = ClipPolygon(in, 3, out);
        // Take z of 0, 1 and -1: the first two corners are kept, the edge between the second and
        // third gives a new point at its middle, and the edge back to the first adds nothing. That
        // is three points. Where nothing lies in front, the touching edge or point is dropped
        // altogether.
        ASSERT_EQ(n, c.vertices);
        for (int i = 0; i < n; ++i) {
            const ClipVertex& a = out[i];
            // The index wraps around, so the last vertex is also compared with the first. A
            // doubled point could otherwise hide where the polygon closes.
            const ClipVertex& b = out[(i + 1) % n];
            EXPECT_GE(a.z, 0.0f);
            EXPECT_FALSE(a.x == b.x && a.y == b.y && a.z == b.z) << "vertex " << i << " doubled";
        }
        if (n > 0) {
            // Exact comparison is right here, because a vertex on the plane must be passed on
            // untouched and not recomputed. The first corner is on the plane in each case that
            // leaves a polygon.
            EXPECT_EQ(out[0].z, 0.0f);  // the vertex on the plane, unmoved
            EXPECT_EQ(out[0].x, 0.0f);
        }
    }
}

TEST(D3DGeometry, TrianglesOutsideOneSidePlaneAreDropped) {
    DrawSetup s = PerspectiveSetup();
    Scratch scratch;
    std::vector<RasterVertex> out;
    const LVertex right[3] = {LV(5, 0, 2), LV(6, 0, 2), LV(5, 1, 2)};  // x > w everywhere
    // Every corner has w = 2 and an x of 5 or more, so all three are beyond the same plane and the
    // triangle cannot reach the screen. The build still succeeds; an empty result is not an error.
    ASSERT_TRUE(
        BuildTriangles(s, D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, right, 3, nullptr, 0, scratch, out));
    EXPECT_TRUE(out.empty());
    // Partly outside: handed on whole, for the rasteriser's guard band.
    const LVertex partly[3] = {LV(0, 0, 2), LV(6, 0, 2), LV(0, 1, 2)};
    // Only the corner with x = 6 is beyond w = 2. Three vertices out, not six, shows that the side
    // planes reject whole triangles but do not cut them.
    ASSERT_TRUE(
        BuildTriangles(s, D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, partly, 3, nullptr, 0, scratch, out));
    EXPECT_EQ(out.size(), 3u);
}

// ---- Culling and winding ------------------------------------------------------------

TEST(D3DGeometry, CullingTable) {
    // On screen (y down): (0,0) (4,0) (0,4) runs clockwise.
    struct Case {
        DWORD mode;
        bool clockwise;
        bool drawn;
    } const cases[] = {
        {D3DCULL_NONE, true, true}, {D3DCULL_NONE, false, true}, {D3DCULL_CW, true, false},
        {D3DCULL_CW, false, true},  {D3DCULL_CCW, true, true},   {D3DCULL_CCW, false, false},
    };
    Scratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " cw " << c.clockwise);
        DrawSetup s = IdentitySetup();
        s.cullMode = c.mode;
        TLVertex tl[3] = {TL(0, 0), TL(4, 0), TL(0, 4)};
        if (!c.clockwise) {
            // Exchanging two corners reverses the winding and leaves the covered area as it was,
            // so a difference in the result can only come from the cull mode.
            std::swap(tl[1], tl[2]);
        }
        std::vector<RasterVertex> out;
        ASSERT_TRUE(BuildTriangles(s, D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, tl, 3, nullptr, 0,
                                   scratch, out));
        EXPECT_EQ(out.size(), c.drawn ? 3u : 0u) << "screen-space";
        // The screen-space test is also called directly with the same points: (0,0) (4,0) (0,4)
        // when clockwise, and the last two exchanged when not.
        EXPECT_EQ(Culled(c.mode, 0, 0, c.clockwise ? 4 : 0, c.clockwise ? 0 : 4,
                         c.clockwise ? 0 : 4, c.clockwise ? 4 : 0),
                  !c.drawn);
        // The same triangle in clip space (y up, so clockwise on screen is
        // counter-clockwise here).
        LVertex lv[3] = {LV(-1, 1, 0.5f), LV(0, 1, 0.5f), LV(-1, 0, 0.5f)};
        // On the 8 x 8 viewport these corners map to (0,0), (4,0) and (0,4) plus the half-pixel
        // offset. Both halves of the case thus test the same triangle, and culling has to be
        // decided after the flip of y.
        if (!c.clockwise) {
            std::swap(lv[1], lv[2]);
        }
        out.clear();
        ASSERT_TRUE(
            BuildTriangles(s, D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, lv, 3, nullptr, 0, scratch, out));
        EXPECT_EQ(out.size(), c.drawn ? 3u : 0u) << "transformed";
    }
    // No area: never drawn.
    EXPECT_TRUE(Culled(D3DCULL_NONE, 0, 0, 1, 1, 2, 2));
}

TEST(D3DGeometry, StripAndFanTrianglesKeepOneWinding) {
    struct Case {
        D3DPRIMITIVETYPE type;
        size_t k;
        uint32_t v[3];
    } const cases[] = {
        {D3DPT_TRIANGLELIST, 0, {0, 1, 2}},  {D3DPT_TRIANGLELIST, 2, {6, 7, 8}},
        {D3DPT_TRIANGLESTRIP, 0, {0, 1, 2}}, {D3DPT_TRIANGLESTRIP, 1, {1, 3, 2}},
        {D3DPT_TRIANGLESTRIP, 2, {2, 3, 4}}, {D3DPT_TRIANGLESTRIP, 3, {3, 5, 4}},
        {D3DPT_TRIANGLEFAN, 0, {0, 1, 2}},   {D3DPT_TRIANGLEFAN, 3, {0, 4, 5}},
    };
    for (const Case& c : cases) {
        uint32_t v[3];
        // Every odd triangle of a strip exchanges its last two vertices, for example 1, 3, 2 for k
        // = 1, because the plain order would alternate in winding. A fan always starts at vertex
        // 0, and a list steps by three.
        TriangleVertices(c.type, c.k, v);
        EXPECT_EQ(v[0], c.v[0]) << c.type << " " << c.k;
        EXPECT_EQ(v[1], c.v[1]) << c.type << " " << c.k;
        EXPECT_EQ(v[2], c.v[2]) << c.type << " " << c.k;
    }
    // Seven list vertices make two triangles and the leftover one is ignored. Strips and fans have
    // two fewer triangles than vertices, so two vertices make none.
    EXPECT_EQ(TriangleCount(D3DPT_TRIANGLELIST, 7), 2u);
    EXPECT_EQ(TriangleCount(D3DPT_TRIANGLESTRIP, 6), 4u);
    EXPECT_EQ(TriangleCount(D3DPT_TRIANGLEFAN, 2), 0u);

    // A clockwise strip (zigzag top, bottom, top, ...) and a clockwise fan
    // survive CCW culling whole; drawn backwards they vanish whole.
    Scratch scratch;
    DrawSetup s = IdentitySetup(64, 64);
    s.cullMode = D3DCULL_CCW;
    std::vector<TLVertex> strip;
    for (int i = 0; i < 8; ++i) {
        // Even steps have y = 8, the lower edge on screen, and odd ones y = 0. The first triangle
        // is (0,8) (0,0) (8,8), which runs clockwise with y down.
        strip.push_back(TL(float(i / 2) * 8, (i % 2) ? 0.0f : 8.0f));
    }
    std::vector<RasterVertex> out;
    ASSERT_TRUE(BuildTriangles(s, D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, strip.data(), 8, nullptr, 0,
                               scratch, out));
    // Eight strip vertices make six triangles. If the odd ones were not reordered, culling would
    // remove half of them, so the full count is the real check on the winding.
    EXPECT_EQ(out.size(), 6u * 3u);
    s.cullMode = D3DCULL_CW;
    out.clear();
    ASSERT_TRUE(BuildTriangles(s, D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, strip.data(), 8, nullptr, 0,
                               scratch, out));
    EXPECT_TRUE(out.empty());

    // The first vertex is the centre, and the rest go up, right, down and left of it, which is
    // clockwise on screen. The indices are in plain order, so this also takes the indexed path
    // without changing the shape.
    const TLVertex fan[5] = {TL(20, 20), TL(20, 0), TL(40, 20), TL(20, 40), TL(0, 20)};
    const WORD fanIndices[5] = {0, 1, 2, 3, 4};
    s.cullMode = D3DCULL_CCW;
    out.clear();
    ASSERT_TRUE(
        BuildTriangles(s, D3DPT_TRIANGLEFAN, D3DFVF_TLVERTEX, fan, 5, fanIndices, 5, scratch, out));
    EXPECT_EQ(out.size(), 3u * 3u);
}

// ---- Drawing and Clear --------------------------------------------------------------

TEST_F(D3DDeviceTest, ClearFillsRectsOfTargetAndZ) {
    DDPIXELFORMAT z16;
    z16.dwSize = sizeof z16;
    z16.dwFlags = DDPF_ZBUFFER;
    z16.dwZBufferBitDepth = 16;
    z16.dwZBitMask = 0xFFFF;
    MakeDevice(16, 8, kR5G6B5, &z16);
    // Depth is first cleared to 0, not the usual 1, so that a later clear to 1.0 can be told apart
    // from words that were left alone.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 0.0f, 0),
              D3D_OK);
    EXPECT_EQ(Pixel(target.Get(), 15, 7), 0x001Fu);
    EXPECT_EQ(Pixel(zbuffer.Get(), 15, 7), 0u);
    // Two rects; the second reaches past the target and is cut.
    D3DRECT rects[2] = {{1, 1, 3, 2}, {14, 6, 40, 40}};
    // The right and bottom edges are exclusive, so the first rect covers just (1, 1) and (2, 1).
    // The second starts at (14, 6) and is cut to the 16 x 8 target, which makes (15, 7) its last
    // pixel.
    ASSERT_EQ(device->Clear(2, rects, D3DCLEAR_TARGET, 0xFFFF0000, 0.0f, 0), D3D_OK);
    EXPECT_EQ(Pixel(target.Get(), 1, 1), 0xF800u);
    EXPECT_EQ(Pixel(target.Get(), 2, 1), 0xF800u);
    EXPECT_EQ(Pixel(target.Get(), 3, 1), 0x001Fu);  // right edge exclusive
    EXPECT_EQ(Pixel(target.Get(), 1, 2), 0x001Fu);
    EXPECT_EQ(Pixel(target.Get(), 15, 7), 0xF800u);
    EXPECT_EQ(Pixel(zbuffer.Get(), 1, 1), 0u);  // z untouched
    // With a count of 1 only the first rect is used, and with only the z flag the colours keep
    // their values.
    ASSERT_EQ(device->Clear(1, rects, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    EXPECT_EQ(Pixel(zbuffer.Get(), 1, 1), 0xFFFFu);
    EXPECT_EQ(Pixel(zbuffer.Get(), 0, 0), 0u);
    // The viewport bounds a whole-target clear.
    D3DVIEWPORT7 vp{4, 0, 4, 8, 0, 1};
    // The viewport covers columns 4 to 7. A clear without rects must stay inside it, so columns 3
    // and 8 on either side keep the blue from the first clear.
    ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    EXPECT_EQ(Pixel(target.Get(), 3, 4), 0x001Fu);
    EXPECT_EQ(Pixel(target.Get(), 4, 4), 0x07E0u);
    EXPECT_EQ(Pixel(target.Get(), 8, 4), 0x001Fu);
    // A nonzero count promises an array, so a null pointer with it is refused.
    EXPECT_EQ(device->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), DDERR_INVALIDPARAMS);
}

TEST_F(D3DDeviceTest, ClearOfZWithoutZBufferFails) {
    MakeDevice(8, 8, kX8R8G8B8, nullptr);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFF, 1.0f, 0),
              D3DERR_ZBUFFER_NOTPRESENT);
    // The clear asked for white on the target as well. The pixel staying black shows that the call
    // fails as a whole before it touches the colours.
    EXPECT_EQ(Color(0, 0), 0u);
}

TEST_F(D3DDeviceTest, DrawsLandOnThePixelsTheViewportMapsTo) {
    MakeDevice(16, 16, kX8R8G8B8, nullptr);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->SetRenderState(D3DRENDERSTATE_LIGHTING, 0);
    // The left half of the viewport (x 8..15), drawn as a transformed quad:
    // clip x -1..0 covers columns 8..11.
    D3DVIEWPORT7 vp{8, 0, 8, 16, 0, 1};
    ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
    const LVertex quad[4] = {LV(-1, 1, 0.5f, 0xFFFF0000), LV(0, 1, 0.5f, 0xFFFF0000),
                             LV(-1, -1, 0.5f, 0xFFFF0000), LV(0, -1, 0.5f, 0xFFFF0000)};
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_LVERTEX, (void*)quad, 4, 0),
              D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    for (int x = 0; x < 16; ++x) {
        // The quad's edges map to 8.5 and 12.5. The pixel whose centre is on the left edge is
        // drawn and the one on the right edge is not, giving columns 8 to 11. Quads that share an
        // edge therefore neither overlap nor leave a gap.
        EXPECT_EQ(Color(x, 5), (x >= 8 && x < 12) ? 0xFF0000u : 0u) << x;
    }
    // Indexed, clockwise-on-screen list with the default CCW culling.
    const WORD indices[6] = {0, 1, 2, 2, 1, 3};
    const LVertex green[4] = {LV(0, 1, 0.5f, 0xFF00FF00), LV(1, 1, 0.5f, 0xFF00FF00),
                              LV(0, 0, 0.5f, 0xFF00FF00), LV(1, 0, 0.5f, 0xFF00FF00)};
    // This call comes after EndScene and is still expected to succeed, so drawing does not depend
    // on an open scene.
    ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, (void*)green, 4,
                                           (WORD*)indices, 6, 0),
              D3D_OK);
    EXPECT_EQ(Color(13, 2), 0x00FF00u);
    EXPECT_EQ(Color(13, 9), 0u);
    // Index 9 is past the four vertices passed in, and the draw must report that instead of
    // reading beyond the array. The two calls after it show that a bad vertex format and a bad
    // primitive type have error codes of their own.
    const WORD bad[3] = {0, 1, 9};
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, (void*)green, 4,
                                           (WORD*)bad, 3, 0),
              DDERR_INVALIDPARAMS);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0x102, (void*)green, 3, 0),
              D3DERR_INVALIDVERTEXTYPE);
    EXPECT_EQ(device->DrawPrimitive(D3DPRIMITIVETYPE(9), D3DFVF_LVERTEX, (void*)green, 3, 0),
              D3DERR_INVALIDPRIMITIVETYPE);
}

// The levels of a bound mip chain come from GetAttachedSurface; MAXMIPLEVEL
// picks the largest one used. A magnified quad samples the largest allowed.
TEST_F(D3DDeviceTest, BoundMipChainLevelsAreUsed) {
    MakeDevice(8, 8, kX8R8G8B8, nullptr);
    const std::vector<DWORD> colors = {0xFF0000, 0x00FF00, 0x0000FF};
    ComPtr<IDirectDrawSurface7> top = MipChain(4, colors);
    ASSERT_TRUE(top);
    ASSERT_EQ(device->SetTexture(0, top.Get()), D3D_OK);
    // The default mip filter is D3DTFP_NONE, so the smaller levels only come into use once this is
    // set.
    device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_POINT);
    // The texture colour is passed through without the vertex colour, because the first colour
    // argument defaults to the texture. The pixel read back then names the level directly.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    TLVertex quad[4] = {TL(0, 0), TL(8, 0), TL(0, 8), TL(8, 8)};
    quad[1].tu = quad[3].tu = 1;
    quad[2].tv = quad[3].tv = 1;
    const DWORD expected[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    for (DWORD maxLevel = 0; maxLevel < 3; ++maxLevel) {
        // The 4 x 4 texture is stretched over 8 x 8 pixels, so the scale alone would choose the
        // largest level. Any move to a smaller one comes from this limit.
        device->SetTextureStageState(0, D3DTSS_MAXMIPLEVEL, maxLevel);
        ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad, 4, 0), D3D_OK);
        EXPECT_EQ(Color(4, 4), expected[maxLevel]) << maxLevel;
    }
    // The device holds its own reference, so the chain lives on until the stage is emptied on the
    // next line.
    top.Reset();
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
}

// The level a minified quad samples, through the device's stage states: a
// 64 x 64 texture drawn onto size x size pixels has the level of detail
// log2(64 / size), moved by MIPMAPLODBIAS; point mip filtering takes the
// nearest level (the race sets a bias of -1.3 for all its drawing).
TEST_F(D3DDeviceTest, MipLevelFollowsTheScaleAndTheLodBias) {
    MakeDevice(64, 64, kX8R8G8B8, nullptr);
    // A 64 x 64 texture halves down to 1 x 1 in seven levels, and each has a colour of its own.
    // None of them is black, so the black clear before each case cannot be mistaken for a level.
    const std::vector<DWORD> levelColor = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00,
                                           0x00FFFF, 0xFF00FF, 0xFFFFFF};
    ComPtr<IDirectDrawSurface7> top = MipChain(64, levelColor);
    ASSERT_TRUE(top);
    ASSERT_EQ(device->SetTexture(0, top.Get()), D3D_OK);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_POINT);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_POINT);
    device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_POINT);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);

    struct Case {
        float size;
        float bias;
        int level;
    } const cases[] = {
        {16, 0, 2},   // level of detail 2
        {16, -1, 1},  // sharper
        {16, 2, 4},   // blurred
        {64, 2, 2},   // one texel a pixel, pushed two levels down
        {64, -1, 0},  // magnified stays on the largest level
        {21, 0, 2},   // 1.61 rounds to the nearer level
        {37, 0, 1},   // 0.79 rounds up as well
    };
    // The bias is added before rounding to a level. A size of 16 gives log2(4) = 2, and with a
    // bias of 2 it gives level 4. A size of 64 with a bias of -1 would give -1, which is held at
    // level 0.
    for (const Case& c : cases) {
        DWORD bits = 0;
        std::memcpy(&bits, &c.bias, 4);
        device->SetTextureStageState(0, D3DTSS_MIPMAPLODBIAS, bits);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        TLVertex quad[4] = {TL(0, 0), TL(c.size, 0), TL(0, c.size), TL(c.size, c.size)};
        quad[1].tu = quad[3].tu = 1;
        quad[2].tv = quad[3].tv = 1;
        ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, quad, 4, 0), D3D_OK);
        // The quad starts at the corner of the target, so half its size is a pixel well inside it.
        // For 21 that is (10, 10).
        const int centre = static_cast<int>(c.size) / 2;
        EXPECT_EQ(Color(centre, centre), levelColor[c.level])
            << "size " << c.size << " bias " << c.bias << ": want level " << c.level;
    }
    top.Reset();
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
}

// Draws may wait for the next look at the target, but they use the texture
// as it was at the draw: a later change to it, or its release, does not
// reach an earlier draw.
TEST_F(D3DDeviceTest, QueuedDrawsUseTheTextureAsItWasAtTheDraw) {
    MakeDevice(8, 8, kX8R8G8B8, nullptr, true);
    ComPtr<IDirectDrawSurface7> texture =
        Surface(DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 4, 4, kX8R8G8B8);
    ASSERT_TRUE(texture);
    // The ASSERT inside leaves only this lambda when it fails, not the test itself.
    const auto fill = [&](DWORD color) {
        DDBLTFX fx;
        fx.dwSize = sizeof fx;
        fx.dwFillColor = color;
        ASSERT_EQ(texture->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx),
                  DD_OK);
    };
    fill(0xFF0000);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    ASSERT_EQ(device->SetTexture(0, texture.Get()), D3D_OK);
    // The two quads share the edge at x = 4 and do not overlap, so each half of the target shows
    // the texture its own draw used.
    TLVertex left[4] = {TL(0, 0), TL(4, 0), TL(0, 8), TL(4, 8)};
    TLVertex right[4] = {TL(4, 0), TL(8, 0), TL(4, 8), TL(8, 8)};
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, left, 4, 0), D3D_OK);
    // The device is still bound to the same surface. If a queued draw kept only the surface and
    // read it later, the left half would come out blue as well.
    fill(0x0000FF);  // after the first draw
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_TLVERTEX, right, 4, 0), D3D_OK);
    // The second draw is still queued when the texture goes.
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    // With the stage already emptied, this gives up the test's own reference. Whatever the queued
    // draw needs must have been secured when it was issued.
    texture.Reset();
    // Color locks the target, and that look needs the results of both draws, so any draw still
    // waiting has to be finished by then.
    EXPECT_EQ(Color(1, 4), 0xFF0000u);
    EXPECT_EQ(Color(6, 4), 0x0000FFu);
}

TEST_F(D3DDeviceTest, SetRenderTargetMovesDrawsAndTheViewport) {
    MakeDevice(8, 8, kX8R8G8B8, nullptr);
    // The new target differs from the first in both size and format, so a device that kept either
    // from the old one would fail the checks below.
    auto second =
        Surface(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY, 4, 4, kR5G6B5);
    ASSERT_EQ(device->SetRenderTarget(second.Get(), 0), D3D_OK);
    D3DVIEWPORT7 vp;
    device->GetViewport(&vp);
    // Changing the target resets the viewport to the new surface. Keeping the old 8 x 8 one would
    // reach past a 4 x 4 target.
    EXPECT_EQ(vp.dwWidth, 4u);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
    EXPECT_EQ(Pixel(second.Get(), 3, 3), 0xFFFFu);
    EXPECT_EQ(Color(3, 3), 0u);
    auto plain = Surface(DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 4, 4, kR5G6B5);
    // A new target has to meet the same cap rule as in CreateDevice. The refused call must leave
    // the current target bound, as the last check confirms.
    EXPECT_EQ(device->SetRenderTarget(plain.Get(), 0), DDERR_INVALIDCAPS);
    ComPtr<IDirectDrawSurface7> rt;
    device->GetRenderTarget(rt.ReleaseAndGetAddressOf());
    EXPECT_EQ(rt.Get(), second.Get());
}

TEST_F(D3DDeviceTest, VertexBuffersDrawLikeArrays) {
    MakeDevice(8, 8, kX8R8G8B8, nullptr);
    D3DVERTEXBUFFERDESC desc;
    desc.dwSize = sizeof desc;
    desc.dwFVF = D3DFVF_TLVERTEX;
    desc.dwNumVertices = 4;
    ComPtr<IDirect3DVertexBuffer7> vb;
    ASSERT_EQ(d3d->CreateVertexBuffer(&desc, vb.ReleaseAndGetAddressOf(), 0), D3D_OK);
    void* data = nullptr;
    DWORD size = 0;
    ASSERT_EQ(vb->Lock(DDLOCK_WAIT, &data, &size), D3D_OK);
    // The size reported by Lock is the vertex count times the stride that follows from the vertex
    // format, which is 32 bytes here.
    ASSERT_EQ(size, 4u * 32u);
    const TLVertex quad[4] = {TL(0, 0, 0.5f, 0xFF00FF), TL(8, 0, 0.5f, 0xFF00FF),
                              TL(0, 8, 0.5f, 0xFF00FF), TL(8, 8, 0.5f, 0xFF00FF)};
    std::memcpy(data, quad, sizeof quad);
    // The buffer is unlocked before it is drawn from, as its contents are only handed over to the
    // device at that point.
    vb->Unlock();
    device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    ASSERT_EQ(device->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, vb.Get(), 0, 4, 0), D3D_OK);
    EXPECT_EQ(Color(7, 7), 0xFF00FFu);
    // The range is checked against the buffer: starting at 2 and taking 4 vertices would end at 6,
    // past the 4 it holds.
    EXPECT_EQ(device->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, vb.Get(), 2, 4, 0), DDERR_INVALIDPARAMS);
    desc.dwFVF = 0x142;
    // The same descriptor is used with only the format changed, so the refusal comes from the
    // format. ReleaseAndGetAddressOf lets go of the old buffer first.
    EXPECT_EQ(d3d->CreateVertexBuffer(&desc, vb.ReleaseAndGetAddressOf(), 0), DDERR_INVALIDPARAMS);
}

}  // namespace
