// The software DirectDraw, headless: enumeration, every surface variant the
// layer creates, Lock, Blt (stretch, conversion, fill, clipper, keys),
// references, GetDC, the failure hook, presenting, error texts and the
// library loader.
#include "platform/ddraw/ddraw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/d3d/d3derr.h"
#include "platform/ddraw/ddraw_testing.h"
#include "platform/dinput/dinput.h"
#include "platform/dsound/dsound.h"
#include "platform/win/gdi.h"
#include "platform/win/library.h"
#include "platform/win/window.h"
#include "tests/support/headless.h"
#include "tests/support/pixel_formats.h"

namespace {

using namespace test_support;

// Initialised at namespace scope, so headless mode is chosen before gtest runs a test. Its size
// doubles as the desktop mode: later expectations such as 1280 x 1024 for the primary and its
// pitch of 5120 (1280 * 4) depend on these two numbers.
const bool kHeadless = test_support::UseHeadless(1280, 1024);

// The flags say which fields count; the width and height are stored whatever the flags are, so a
// caller that passes them must also set the bits for them. dwSize has to be the structure's real
// size, because CreateSurface refuses a descriptor with another one.
DDSURFACEDESC2 Desc(DWORD flags, DWORD caps, DWORD w = 0, DWORD h = 0) {
    DDSURFACEDESC2 d;
    d.dwSize = sizeof d;
    d.dwFlags = flags;
    d.ddsCaps.dwCaps = caps;
    d.dwWidth = w;
    d.dwHeight = h;
    return d;
}

// Gives an explicit pixel format, so the surface does not fall back on the display's format as one
// without DDSD_PIXELFORMAT does.
DDSURFACEDESC2 Plain(DWORD w, DWORD h, const DDPIXELFORMAT& f) {
    DDSURFACEDESC2 d = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT,
                            DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, w, h);
    d.ddpfPixelFormat = f;
    return d;
}

// Turns one enumerated driver into "guid|description|name" text, so a whole entry can be compared
// as a string. A null GUID is written as "nil". The nonzero return value asks for the next driver.
BOOL CollectDriver(GUID* guid, char* description, char* name, void* context, HMONITOR) {
    auto* seen = static_cast<std::vector<std::string>*>(context);
    seen->push_back(std::string(guid ? "guid" : "nil") + "|" + description + "|" + name);
    return 1;
}

// Stores a copy of the structure, not the pointer, so the list can still be read after the
// enumeration has ended.
HRESULT CollectMode(DDSURFACEDESC2* desc, void* context) {
    static_cast<std::vector<DDSURFACEDESC2>*>(context)->push_back(*desc);
    return DDENUMRET_OK;
}

// Gives each test its own DirectDraw object at the normal cooperative level and checks for leaked
// surfaces. The test body has returned before TearDown runs, so its local ComPtrs have already let
// go and a surface still counted then was really left behind.
class DDrawTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kHeadless);
        // Drops armed failures and call counts first. A hook still set on DirectDrawCreateEx or
        // SetCooperativeLevel would otherwise make the calls below fail.
        ddraw_testing::Reset();
        // Taken before the test creates anything, so that TearDown compares against what was
        // already alive and not against zero.
        baseSurfaces_ = ddraw_testing::LiveSurfaces();
        ASSERT_EQ(
            DirectDrawCreateEx(nullptr, dd.ReleaseAndGetVoidAddressOf(), IID_IDirectDraw7, nullptr),
            DD_OK);
        ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    }
    void TearDown() override {
        ddraw_testing::Reset();
        dd.Reset();
        for (HWND w : windows_) {
            // The backend id is looked up through the handle, so this must come before the handle
            // is destroyed. MakeWindow creates the backend window and the HWND in two steps, and
            // both have to be taken down.
            const backend::WindowId id = BackendWindowOf(w);
            DestroyWindow(w);
            backend::DestroyWindow(id);
        }
        EXPECT_EQ(ddraw_testing::LiveSurfaces(), baseSurfaces_) << "a surface leaked";
    }

    // Takes the descriptor by value because CreateSurface wants a pointer to a modifiable one and
    // callers pass temporaries. A failure is recorded but does not stop the test, and the returned
    // pointer is then empty; callers that must not go on assert on it.
    ComPtr<IDirectDrawSurface7> Create(DDSURFACEDESC2 d) {
        ComPtr<IDirectDrawSurface7> s;
        EXPECT_EQ(dd->CreateSurface(&d, s.ReleaseAndGetAddressOf(), nullptr), DD_OK);
        return s;
    }

    // A visible window whose client area is at (x, y) on the screen.
    HWND MakeWindow(int x, int y, int w, int h) {
        backend::WindowState st;
        st.left = x;
        st.top = y;
        st.width = w;
        st.height = h;
        st.visible = true;
        // Without a border there is no frame to shift the client area, so (x, y) can be used
        // directly as the client's screen position in the clipping test.
        st.border = backend::Border::None;
        const backend::WindowId id = backend::CreateWindow(st);
        HWND hwnd =
            CreateTopLevelWindow(id, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
        // Remembered so that TearDown destroys the window; tests must not do it themselves.
        windows_.push_back(hwnd);
        return hwnd;
    }

    ComPtr<IDirectDraw7> dd;

  private:
    int baseSurfaces_ = 0;
    std::vector<HWND> windows_;
};

// Reads a pixel in the surface's own format, without converting it. It takes a lock, so it cannot
// be used while the surface is locked or has a device context out. The address goes through
// lPitch, because rows may be padded.
uint32_t PixelAt(IDirectDrawSurface7* s, int x, int y) {
    DDSURFACEDESC2 d;
    d.dwSize = sizeof d;
    EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    const int bytes = int(d.ddpfPixelFormat.dwRGBBitCount / 8);
    const auto* p = static_cast<const uint8_t*>(d.lpSurface) + y * d.lPitch + x * bytes;
    // Formats of 8, 16 and 24 bits fill only the low one, two or three bytes, so the rest must
    // already be zero for the comparison to hold.
    uint32_t v = 0;
    std::memcpy(&v, p, size_t(bytes));
    EXPECT_EQ(s->Unlock(nullptr), DD_OK);
    return v;
}

// The counterpart of PixelAt: v is already in the surface's format and only its low bytes are
// stored. ASSERT returns from this helper before anything is written through a failed lock's
// pointer, but the calling test goes on.
void SetPixelRaw(IDirectDrawSurface7* s, int x, int y, uint32_t v) {
    DDSURFACEDESC2 d;
    d.dwSize = sizeof d;
    ASSERT_EQ(s->Lock(nullptr, &d, 0, nullptr), DD_OK);
    const int bytes = int(d.ddpfPixelFormat.dwRGBBitCount / 8);
    std::memcpy(static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch + x * bytes, &v, size_t(bytes));
    ASSERT_EQ(s->Unlock(nullptr), DD_OK);
}

// The value is written as it stands, so callers must encode it for the target: 0xF800 is red on a
// 565 surface. A null rectangle fills the whole surface. Blt checks dwSize, so it has to be set.
void Fill(IDirectDrawSurface7* s, RECT* r, DWORD raw) {
    DDBLTFX fx;
    fx.dwSize = sizeof fx;
    fx.dwFillColor = raw;
    ASSERT_EQ(s->Blt(r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
}

// ---- Enumeration and display modes ---------------------------------------------------

TEST_F(DDrawTest, OneDriverWithNilGuidThatRendersWindowed) {
    std::vector<std::string> drivers;
    ASSERT_EQ(DirectDrawEnumerateEx(&CollectDriver, &drivers, 7), DD_OK);
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0], "nil|Primary Display Driver|display");

    // There is only the one driver, and it is chosen by a null GUID; another GUID is refused and
    // must leave the pointer empty.
    GUID other{1, 2, 3, {}};
    ComPtr<IDirectDraw7> second;
    EXPECT_EQ(
        DirectDrawCreateEx(&other, second.ReleaseAndGetVoidAddressOf(), IID_IDirectDraw7, nullptr),
        DDERR_INVALIDDIRECTDRAWGUID);
    EXPECT_FALSE(second);
    // Here the driver is valid but the interface asked for is a surface's, which is reported as a
    // bad parameter and not as a bad GUID.
    EXPECT_EQ(DirectDrawCreateEx(nullptr, second.ReleaseAndGetVoidAddressOf(),
                                 IID_IDirectDrawSurface7, nullptr),
              DDERR_INVALIDPARAMS);

    DDCAPS hal, hel;
    // GetCaps looks at the size on entry: sizeof(DDCAPS), 380 bytes, is accepted, while the
    // structure claiming 100 bytes further down is refused.
    hal.dwSize = hel.dwSize = sizeof(DDCAPS);
    ASSERT_EQ(dd->GetCaps(&hal, &hel), DD_OK);
    EXPECT_TRUE(hal.dwCaps2 & DDCAPS2_CANRENDERWINDOWED);
    EXPECT_EQ(hal.dwSize, 380u);
    DDCAPS wrong;
    wrong.dwSize = 100;
    EXPECT_EQ(dd->GetCaps(&wrong, nullptr), DDERR_INVALIDPARAMS);

    // The Direct3D object comes from the DirectDraw object; an unknown interface does not.
    void* d3d = nullptr;
    ASSERT_EQ(dd->QueryInterface(IID_IDirect3D7, &d3d), S_OK);
    ASSERT_NE(d3d, nullptr);
    // QueryInterface handed out a reference of its own, which has to be given back here.
    static_cast<IUnknown*>(d3d)->Release();
    const GUID unknownIid{0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Starts as a non-null value, so the null check afterwards proves that the failing call
    // cleared it and did not just leave it alone.
    void* unknown = reinterpret_cast<void*>(1);
    EXPECT_EQ(dd->QueryInterface(unknownIid, &unknown), E_NOINTERFACE);
    EXPECT_EQ(unknown, nullptr);
}

TEST_F(DDrawTest, DisplayModeIsTheDesktopAndEveryListedModeCanBeSet) {
    DDSURFACEDESC2 mode;
    mode.dwSize = sizeof mode;
    ASSERT_EQ(dd->GetDisplayMode(&mode), DD_OK);
    EXPECT_EQ(mode.dwWidth, 1280u);
    EXPECT_EQ(mode.dwHeight, 1024u);
    EXPECT_EQ(mode.ddpfPixelFormat.dwRGBBitCount, 32u);
    EXPECT_EQ(mode.ddpfPixelFormat.dwRBitMask, 0xFF0000u);
    EXPECT_EQ(mode.ddpfPixelFormat.dwGBitMask, 0xFF00u);
    EXPECT_EQ(mode.ddpfPixelFormat.dwBBitMask, 0xFFu);
    // The desktop is 32 bits deep without an alpha channel, so its top byte belongs to no mask.
    EXPECT_EQ(mode.ddpfPixelFormat.dwRGBAlphaBitMask, 0u);

    std::vector<DDSURFACEDESC2> modes;
    // No filter descriptor is passed, so the whole list comes back.
    ASSERT_EQ(dd->EnumDisplayModes(0, nullptr, &modes, &CollectMode), DD_OK);
    std::vector<std::string> names;
    for (const auto& m : modes) {
        EXPECT_LE(m.dwWidth, 1280u);
        EXPECT_LE(m.dwHeight, 1024u);
        EXPECT_GE(m.dwWidth, 640u);
        names.push_back(std::to_string(m.dwWidth) + "x" + std::to_string(m.dwHeight) + "x" +
                        std::to_string(m.ddpfPixelFormat.dwRGBBitCount));
    }
    for (const char* expected : {"640x480x16", "640x480x32", "800x600x16", "1024x768x32",
                                 "1280x1024x16", "1280x1024x32", "640x480x8", "640x480x24"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
    // names was filled in the order of modes, so a position found in one is valid in the other. A
    // red mask of 0xF800 means that the 16-bit modes are 565 and not 555.
    const auto m16 = std::find(names.begin(), names.end(), "640x480x16") - names.begin();
    EXPECT_EQ(modes[size_t(m16)].ddpfPixelFormat.dwRBitMask, 0xF800u);

    HWND window = MakeWindow(0, 0, 320, 200);
    ASSERT_EQ(dd->SetCooperativeLevel(window, 0x17), DD_OK);
    for (const auto& m : modes) {
        EXPECT_EQ(dd->SetDisplayMode(m.dwWidth, m.dwHeight, m.ddpfPixelFormat.dwRGBBitCount, 0, 0),
                  DD_OK);
    }
    // Larger than the 1280 x 1024 desktop, so it is not among the listed modes and must be
    // refused.
    EXPECT_EQ(dd->SetDisplayMode(1600, 1200, 32, 0, 0), DDERR_INVALIDMODE);
    ASSERT_EQ(dd->SetDisplayMode(800, 600, 16, 0, 0), DD_OK);
    ASSERT_EQ(dd->GetDisplayMode(&mode), DD_OK);
    EXPECT_EQ(mode.dwWidth, 800u);
    EXPECT_EQ(mode.ddpfPixelFormat.dwRGBBitCount, 16u);
    ASSERT_EQ(dd->RestoreDisplayMode(), DD_OK);
    EXPECT_EQ(dd->RestoreDisplayMode(), DD_OK);  // harmless twice
    ASSERT_EQ(dd->GetDisplayMode(&mode), DD_OK);
    EXPECT_EQ(mode.dwWidth, 1280u);

    // Leaving the exclusive level gives the desktop back as well.
    ASSERT_EQ(dd->SetDisplayMode(640, 480, 32, 0, 0), DD_OK);
    ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_NORMAL), DD_OK);
    // These start at -1, so the zero expected for w has to come from the call. It is how the
    // testing hook reports that no mode is set any more.
    int w = -1, h = -1, bits = -1;
    ddraw_testing::DisplayMode(w, h, bits);
    EXPECT_EQ(w, 0);
    // The exclusive level needs both a window and the full-screen flag. Leaving out either one
    // gives its own error.
    EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DDERR_NOHWND);
    EXPECT_EQ(dd->SetCooperativeLevel(window, DDSCL_EXCLUSIVE), DDERR_INVALIDPARAMS);
}

// ---- Surface variants --------------------------------------------------------------------

struct VariantCase {
    const char* name;
    DDSURFACEDESC2 desc;
    DWORD width, height, bits, r, g, b, a;
    // Bytes per row, rounded up to a multiple of four: 33 pixels of 2 bytes are 66, giving 68; 3
    // pixels of 3 bytes are 9, giving 12; 5 pixels of 1 byte give 8.
    LONG pitch;
};

TEST_F(DDrawTest, EverySurfaceVariantDescribesItself) {
    DDSURFACEDESC2 tex = Desc(0x101007, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 64, 32);
    tex.ddpfPixelFormat = kA1R5G5B5;
    tex.dwTextureStage = 1;
    DDSURFACEDESC2 managed = Desc(0x101007, DDSCAPS_TEXTURE, 16, 16);
    managed.ddsCaps.dwCaps2 = DDSCAPS2_TEXTUREMANAGE;
    managed.ddpfPixelFormat = kA4R4G4B4;
    DDSURFACEDESC2 zbuf = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT,
                               DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY, 33, 20);
    // A depth format has no colours. Its depth mask shares storage with the green mask in
    // DDPIXELFORMAT, which is why the table expects 0xFFFF in the green column and zero in the
    // others.
    zbuf.ddpfPixelFormat = ZBufferFormat(16, 0);
    // Rows that give no pixel format (the primary, the windowed 3D surface and the temporary one)
    // are expected to take the desktop's 32-bit format. The primary gives no size either and takes
    // it from the display mode.
    const VariantCase cases[] = {
        {"primary", Desc(DDSD_CAPS, DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE), 1280, 1024, 32,
         0xFF0000, 0xFF00, 0xFF, 0, 5120},
        {"windowed 3D",
         Desc(7, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY, 321, 200), 321,
         200, 32, 0xFF0000, 0xFF00, 0xFF, 0, 1284},
        {"temporary plain", Desc(DDSD_WIDTH | DDSD_HEIGHT, 0, 10, 3), 10, 3, 32, 0xFF0000, 0xFF00,
         0xFF, 0, 40},
        {"z-buffer", zbuf, 33, 20, 16, 0, 0xFFFF, 0, 0, 68},
        {"texture 1555", tex, 64, 32, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 128},
        {"managed 4444", managed, 16, 16, 16, 0xF00, 0xF0, 0xF, 0xF000, 32},
        {"plain 8", Plain(5, 2, kPal8), 5, 2, 8, 0, 0, 0, 0, 8},
        {"plain 555", Plain(3, 2, kX1R5G5B5), 3, 2, 16, 0x7C00, 0x3E0, 0x1F, 0, 8},
        {"plain 565", Plain(3, 2, kR5G6B5), 3, 2, 16, 0xF800, 0x7E0, 0x1F, 0, 8},
        {"plain 24", Plain(3, 2, kR8G8B8), 3, 2, 24, 0xFF0000, 0xFF00, 0xFF, 0, 12},
        {"plain 32 alpha", Plain(3, 2, kA8R8G8B8), 3, 2, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000,
         12},
    };
    for (const VariantCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Released at the end of each pass, so the primary in the first row is gone before the
        // next variant is made.
        ComPtr<IDirectDrawSurface7> s = Create(c.desc);
        ASSERT_TRUE(s);
        DDSURFACEDESC2 d;
        d.dwSize = sizeof d;
        ASSERT_EQ(s->GetSurfaceDesc(&d), DD_OK);
        EXPECT_EQ(d.dwWidth, c.width);
        EXPECT_EQ(d.dwHeight, c.height);
        EXPECT_EQ(d.lPitch, c.pitch);
        EXPECT_EQ(d.ddpfPixelFormat.dwSize, 32u);
        EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, c.bits);
        EXPECT_EQ(d.ddpfPixelFormat.dwRBitMask, c.r);
        EXPECT_EQ(d.ddpfPixelFormat.dwGBitMask, c.g);
        EXPECT_EQ(d.ddpfPixelFormat.dwBBitMask, c.b);
        EXPECT_EQ(d.ddpfPixelFormat.dwRGBAlphaBitMask, c.a);
        // A description does not hand out memory; the pointer is only given by Lock.
        EXPECT_EQ(d.lpSurface, nullptr);
        // The surface may report more capability bits than were asked for, but may not lose one,
        // so only the requested bits are compared.
        EXPECT_EQ(d.ddsCaps.dwCaps & c.desc.ddsCaps.dwCaps, c.desc.ddsCaps.dwCaps);
        // The stage is compared only for descriptors whose flags say that the field was filled in.
        if (c.desc.dwFlags & DDSD_TEXTURESTAGE) {
            EXPECT_EQ(d.dwTextureStage, c.desc.dwTextureStage);
        }
        // Each variant takes a colour key (the layer sets one on nearly all).
        DDCOLORKEY key{0, 0};
        EXPECT_EQ(s->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
    }
}

// The fixture leaves the object at the normal cooperative level with a desktop mode. The flip
// chain case depends on that, since it is refused only for want of the exclusive level.
TEST_F(DDrawTest, RefusesWhatCannotBeMade) {
    ComPtr<IDirectDrawSurface7> s;
    DDSURFACEDESC2 fourcc = Plain(4, 4, kR5G6B5);
    fourcc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    // Red 0xFF00 and green 0x0FF0 share the bits 0x0F00, so no pixel could be split into channels
    // with these masks.
    DDSURFACEDESC2 overlap = Plain(4, 4, RGBFormat(16, 0xFF00, 0x0FF0, 0x000F, 0));
    // An ordinary surface may leave out its format and get the display's, but there is no such
    // default for a depth buffer.
    DDSURFACEDESC2 zNoFormat = Desc(7, DDSCAPS_ZBUFFER, 4, 4);
    DDSURFACEDESC2 noSize = Desc(DDSD_CAPS, DDSCAPS_OFFSCREENPLAIN);
    DDSURFACEDESC2 windowedFlip = Desc(DDSD_CAPS | DDSD_BACKBUFFERCOUNT,
                                       DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX);
    windowedFlip.dwBackBufferCount = 1;
    DDSURFACEDESC2 huge = Plain(20000, 4, kR5G6B5);
    DDSURFACEDESC2 badSize = Plain(4, 4, kR5G6B5);
    badSize.dwSize = 108;
    // Holds pointers because CreateSurface takes a modifiable descriptor; the locals above stay
    // alive for the whole loop.
    const std::pair<DDSURFACEDESC2*, HRESULT> cases[] = {
        {&fourcc, DDERR_INVALIDPIXELFORMAT},    {&overlap, DDERR_INVALIDPIXELFORMAT},
        {&zNoFormat, DDERR_INVALIDPIXELFORMAT}, {&noSize, DDERR_INVALIDPARAMS},
        {&windowedFlip, DDERR_NOEXCLUSIVEMODE}, {&huge, DDERR_TOOBIGWIDTH},
        {&badSize, DDERR_INVALIDPARAMS},
    };
    for (const auto& [desc, expected] : cases) {
        // ReleaseAndGetAddressOf empties s before each call, so the check below shows that the
        // refused call stored nothing.
        EXPECT_EQ(dd->CreateSurface(desc, s.ReleaseAndGetAddressOf(), nullptr), expected);
        EXPECT_FALSE(s);
    }
    // Has to stay referenced while the second one is asked for, because the refusal depends on a
    // primary that is still alive.
    ComPtr<IDirectDrawSurface7> primary = Create(Desc(DDSD_CAPS, DDSCAPS_PRIMARYSURFACE));
    DDSURFACEDESC2 again = Desc(DDSD_CAPS, DDSCAPS_PRIMARYSURFACE);
    EXPECT_EQ(dd->CreateSurface(&again, s.ReleaseAndGetAddressOf(), nullptr),
              DDERR_PRIMARYSURFACEALREADYEXISTS);
}

TEST_F(DDrawTest, MipChainHalvesAndIsClampedToTheLevelsTheSizeHas) {
    DDSURFACEDESC2 d =
        Desc(0x101007 | DDSD_MIPMAPCOUNT,
             DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX | DDSCAPS_SYSTEMMEMORY, 64, 16);
    d.ddpfPixelFormat = kR5G6B5;
    // 64 x 16 could have seven levels down to 1 x 1; five are asked for, so the chain must stop at
    // 4 x 1.
    d.dwMipMapCount = 5;
    std::vector<std::pair<DWORD, DWORD>> sizes;
    {
        ComPtr<IDirectDrawSurface7> level = Create(d);
        DDSCAPS2 next;
        next.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP;
        while (level) {
            DDSURFACEDESC2 got;
            got.dwSize = sizeof got;
            ASSERT_EQ(level->GetSurfaceDesc(&got), DD_OK);
            sizes.emplace_back(got.dwWidth, got.dwHeight);
            EXPECT_EQ(got.ddpfPixelFormat.dwRBitMask, 0xF800u);
            Fill(level.Get(), nullptr, 0x1234);  // every level is a full surface
            ComPtr<IDirectDrawSurface7> below;
            const HRESULT hr = level->GetAttachedSurface(&next, below.ReleaseAndGetAddressOf());
            // This level's size was added above, so the count includes it. The first four levels
            // (counts 1 to 4) must have a level below them, and the fifth must report that there
            // is none.
            EXPECT_EQ(hr, sizes.size() < 5 ? DD_OK : DDERR_NOTFOUND);
            // The assignment gives up the test's reference to the level above. The walk therefore
            // also checks that a lower level, kept by its own reference, still finds the next one.
            level = below;
        }
    }
    // Each side is halved separately: the width goes from 64 to 4 while the height goes from 16 to
    // 1.
    const std::vector<std::pair<DWORD, DWORD>> expected = {
        {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}};
    EXPECT_EQ(sizes, expected);

    // 8 x 4 has 4 levels (8, 4, 2, 1): asking for 10 gives those 4.
    d.dwWidth = 8;
    d.dwHeight = 4;
    d.dwMipMapCount = 10;
    ComPtr<IDirectDrawSurface7> top = Create(d);
    DDSURFACEDESC2 got;
    got.dwSize = sizeof got;
    ASSERT_EQ(top->GetSurfaceDesc(&got), DD_OK);
    EXPECT_EQ(got.dwMipMapCount, 4u);
}

TEST_F(DDrawTest, FullScreenFlipChainHasTheModeAndABackBuffer) {
    HWND window = MakeWindow(10, 10, 320, 240);
    ASSERT_EQ(dd->SetCooperativeLevel(window, 0x17), DD_OK);
    ASSERT_EQ(dd->SetDisplayMode(640, 480, 16, 0, 0), DD_OK);
    // Neither size nor format is given. Both must come from the mode set just before, so the order
    // of these calls matters.
    DDSURFACEDESC2 d =
        Desc(DDSD_CAPS | DDSD_BACKBUFFERCOUNT,
             DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE | DDSCAPS_FLIP | DDSCAPS_COMPLEX);
    d.dwBackBufferCount = 1;
    ComPtr<IDirectDrawSurface7> primary = Create(d);
    ASSERT_TRUE(primary);
    DDSCAPS2 caps;
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    ComPtr<IDirectDrawSurface7> back;
    ASSERT_EQ(primary->GetAttachedSurface(&caps, back.ReleaseAndGetAddressOf()), DD_OK);
    DDSURFACEDESC2 got;
    got.dwSize = sizeof got;
    ASSERT_EQ(back->GetSurfaceDesc(&got), DD_OK);
    EXPECT_EQ(got.dwWidth, 640u);
    EXPECT_EQ(got.dwHeight, 480u);
    EXPECT_EQ(got.ddpfPixelFormat.dwRBitMask, 0xF800u);
    // The capability was requested on the primary only, and the back buffer has to take it over
    // for rendering to go there.
    EXPECT_TRUE(got.ddsCaps.dwCaps & DDSCAPS_3DDEVICE);

    // The z-buffer goes onto the back buffer; the present is a Blt (no Flip).
    DDSURFACEDESC2 z = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT,
                            DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY, 640, 480);
    z.ddpfPixelFormat = ZBufferFormat(16, 0);
    ComPtr<IDirectDrawSurface7> zbuffer = Create(z);
    EXPECT_EQ(back->AddAttachedSurface(zbuffer.Get()), DD_OK);
    // Attaching is not idempotent: the same z-buffer a second time is an error.
    EXPECT_EQ(back->AddAttachedSurface(zbuffer.Get()), DDERR_SURFACEALREADYATTACHED);
    // Pure red in 565, which widens to 0xFF0000 in the window's 32-bit pixels read back below.
    Fill(back.Get(), nullptr, 0xF800);
    ASSERT_EQ(primary->Blt(nullptr, back.Get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);

    // Shown scaled into the cooperative window's client area.
    int w = 0, h = 0;
    const std::vector<uint32_t> shown = backend::ReadWindow(BackendWindowOf(window), w, h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    // The 640 x 480 picture is halved to fit the 320 x 240 client area. Checking the first and the
    // last pixel shows that it covers the area to both ends and is not cut off.
    EXPECT_EQ(shown[0], 0xFF0000u);
    EXPECT_EQ(shown[size_t(w * h - 1)], 0xFF0000u);
}

// ---- Lock ---------------------------------------------------------------------------------

TEST_F(DDrawTest, LockGivesTheMemoryAndOneLockAtATime) {
    ComPtr<IDirectDrawSurface7> s = Create(Plain(10, 4, kR5G6B5));
    DDSURFACEDESC2 whole, part, other;
    whole.dwSize = part.dwSize = other.dwSize = sizeof(DDSURFACEDESC2);
    ASSERT_EQ(s->Lock(nullptr, &whole, DDLOCK_WAIT, nullptr), DD_OK);
    ASSERT_NE(whole.lpSurface, nullptr);
    EXPECT_EQ(whole.lPitch, 20);
    EXPECT_EQ(whole.ddpfPixelFormat.dwGBitMask, 0x7E0u);
    // A second lock is refused even though the first did not ask for exclusive use, and it must
    // not give out the pointer. The first lock stays valid, so one Unlock succeeds and the next
    // one finds nothing locked.
    EXPECT_EQ(s->Lock(nullptr, &other, 0, nullptr), DDERR_SURFACEBUSY);
    EXPECT_EQ(other.lpSurface, nullptr);
    ASSERT_EQ(s->Unlock(nullptr), DD_OK);
    EXPECT_EQ(s->Unlock(nullptr), DDERR_NOTLOCKED);

    RECT r{3, 2, 5, 4};
    ASSERT_EQ(s->Lock(&r, &part, 0, nullptr), DD_OK);
    // Row 2 and column 3 lie 2 * 20 + 3 * 2 = 46 bytes in. The base comes from the earlier lock,
    // so this also relies on the memory staying in place between locks.
    EXPECT_EQ(part.lpSurface, static_cast<uint8_t*>(whole.lpSurface) + 2 * 20 + 3 * 2);
    ASSERT_EQ(s->Unlock(&r), DD_OK);
    // The right edge, 11, is past the width of 10. Lock refuses such a rectangle, whereas a colour
    // fill clips it.
    RECT outside{8, 0, 11, 1};
    EXPECT_EQ(s->Lock(&outside, &part, 0, nullptr), DDERR_INVALIDRECT);

    // Rows of odd widths are padded: the rectangle's row is found through the
    // pitch, not the width in bytes.
    struct OddCase {
        int width;
        DDPIXELFORMAT format;
        int bytes;
        LONG pitch;
    } const odd[] = {{5, kR5G6B5, 2, 12}, {3, kR8G8B8, 3, 12}};
    for (const OddCase& c : odd) {
        ComPtr<IDirectDrawSurface7> padded = Create(Plain(c.width, 4, c.format));
        ASSERT_EQ(padded->Lock(nullptr, &whole, 0, nullptr), DD_OK);
        EXPECT_EQ(whole.lPitch, c.pitch);
        ASSERT_EQ(padded->Unlock(nullptr), DD_OK);
        // Pixel (1, 3) of the 5-wide 565 surface is at 3 * 12 + 2 = 38. Counting rows by their 10
        // bytes of pixels would give 32, which is the mistake this case catches.
        RECT corner{1, 3, 2, 4};
        ASSERT_EQ(padded->Lock(&corner, &part, 0, nullptr), DD_OK);
        EXPECT_EQ(part.lpSurface, static_cast<uint8_t*>(whole.lpSurface) + 3 * c.pitch + c.bytes)
            << c.width << " pixels of " << c.bytes << " bytes";
        EXPECT_EQ(part.lPitch, c.pitch);
        ASSERT_EQ(padded->Unlock(&corner), DD_OK);
    }

    // A failing lock leaves nothing locked.
    ddraw_testing::FailCall("Lock", DDERR_SURFACELOST);
    EXPECT_EQ(s->Lock(nullptr, &part, 0, nullptr), DDERR_SURFACELOST);
    EXPECT_EQ(part.lpSurface, nullptr);
    EXPECT_EQ(s->Lock(nullptr, &part, 0, nullptr), DD_OK);
    EXPECT_EQ(s->Unlock(nullptr), DD_OK);
}

// ---- Blt -------------------------------------------------------------------------------------

TEST_F(DDrawTest, BltStretchesByNearestNeighbour) {
    ComPtr<IDirectDrawSurface7> src = Create(Plain(100, 60, kX8R8G8B8));
    ComPtr<IDirectDrawSurface7> dst = Create(Plain(128, 128, kX8R8G8B8));
    DDSURFACEDESC2 d;
    d.dwSize = sizeof d;
    ASSERT_EQ(src->Lock(nullptr, &d, 0, nullptr), DD_OK);
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 100; ++x) {
            // Each pixel holds its own coordinates, y above x. Both stay below 256, so a wrong
            // pixel in the result shows which source pixel it came from.
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch)[x] =
                uint32_t(y << 8 | x);
        }
    }
    ASSERT_EQ(src->Unlock(nullptr), DD_OK);
    ASSERT_EQ(dst->Blt(nullptr, src.Get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);

    ASSERT_EQ(dst->Lock(nullptr, &d, 0, nullptr), DD_OK);
    // Counted and checked once at the end, so that an error in the scaling does not print up to
    // 16384 failures.
    int wrong = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            // Each target pixel takes the source pixel under its centre: (x + 0.5) * 100 / 128,
            // kept in integers by doubling. x = 2 gives 500 / 256 = 1, x = 3 gives 700 / 256 = 2,
            // and x = 127 gives 25500 / 256 = 99, so the last column is reached and not passed.
            const uint32_t sx = uint32_t((2 * x + 1) * 100 / 256),
                           sy = uint32_t((2 * y + 1) * 60 / 256);
            const uint32_t got =
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch)[x];
            wrong += got != (sy << 8 | sx);
        }
    }
    ASSERT_EQ(dst->Unlock(nullptr), DD_OK);
    EXPECT_EQ(wrong, 0);

    // Corners come from the corners; a sub-rect copies 1:1.
    EXPECT_EQ(PixelAt(dst.Get(), 0, 0), 0u);
    EXPECT_EQ(PixelAt(dst.Get(), 127, 127), uint32_t(59 << 8 | 99));
    RECT from{10, 20, 12, 21}, to{0, 0, 2, 1};
    ASSERT_EQ(dst->Blt(&to, src.Get(), &from, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(PixelAt(dst.Get(), 1, 0), uint32_t(20 << 8 | 11));
    // One column too wide for the 100-pixel source. A source rectangle is refused and not clipped,
    // since clipping it would change the scale.
    RECT beyond{90, 50, 101, 60};
    EXPECT_EQ(dst->Blt(nullptr, src.Get(), &beyond, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
}

// Both in and out are raw pixel values, each in the layout of its own format.
struct ConversionCase {
    const char* name;
    DDPIXELFORMAT from;
    uint32_t in;
    DDPIXELFORMAT to;
    uint32_t out;
};

TEST_F(DDrawTest, BltConvertsKeepingEachChannelsTopBits) {
    // Narrowing drops the low bits without rounding: 0xF7FBF7 gives 30, 62 and 30, which is 0xF7DE
    // in 565. Widening repeats the top bits below: 16 in five bits becomes 128 + 4 = 0x84. A
    // source without alpha comes out opaque, and a one-bit alpha takes the top bit, so 0x7F
    // becomes 0.
    const ConversionCase cases[] = {
        {"white to 1555", kX8R8G8B8, 0xFFFFFF, kA1R5G5B5, 0xFFFF},
        {"white to 565", kX8R8G8B8, 0xFFFFFF, kR5G6B5, 0xFFFF},
        {"white to 4444", kX8R8G8B8, 0xFFFFFF, kA4R4G4B4, 0xFFFF},
        {"near white to 555 truncates", kX8R8G8B8, 0xF8FCF8, kX1R5G5B5, 0x7FFF},
        {"below a step stays below", kX8R8G8B8, 0xF7FBF7, kR5G6B5, 0xF7DE},
        {"low bits vanish", kX8R8G8B8, 0x070B0F, kR5G6B5, 0x0041},
        {"rgba to 1555", kA8R8G8B8, 0xC0FF8040, kA1R5G5B5, 0x8000 | 31 << 10 | 16 << 5 | 8},
        {"clear alpha to 1555", kA8R8G8B8, 0x7FFFFFFF, kA1R5G5B5, 0x7FFF},
        {"rgba to 4444", kA8R8G8B8, 0x80FF8040, kA4R4G4B4, 0x8F84},
        {"565 white widens", kR5G6B5, 0xFFFF, kX8R8G8B8, 0xFFFFFF},
        {"555 widens by repeating bits", kX1R5G5B5, 0x4210, kX8R8G8B8, 0x848484},
        {"565 into 24", kR5G6B5, 0xF800, kR8G8B8, 0xFF0000},
        {"opaque into alpha", kR5G6B5, 0x001F, kA8R8G8B8, 0xFF0000FF},
        {"24 into 32", kR8G8B8, 0x123456, kX8R8G8B8, 0x123456},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IDirectDrawSurface7> src = Create(Plain(2, 2, c.from));
        ComPtr<IDirectDrawSurface7> dst = Create(Plain(2, 2, c.to));
        // The last pixel of the last row is used, so the conversion has to step correctly through
        // both pitches as well.
        SetPixelRaw(src.Get(), 1, 1, c.in);
        ASSERT_EQ(dst->Blt(nullptr, src.Get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);
        EXPECT_EQ(PixelAt(dst.Get(), 1, 1), c.out);
    }
}

TEST_F(DDrawTest, PalettisedSurfacesGoThroughTheirPalette) {
    // All entries are zeroed, so those not set below are black.
    PALETTEENTRY entries[256] = {};
    entries[7] = PALETTEENTRY{255, 128, 0, 0};
    entries[9] = PALETTEENTRY{0, 0, 255, 0};
    ComPtr<IDirectDrawPalette> palette;
    ASSERT_EQ(dd->CreatePalette(0x44, entries, palette.ReleaseAndGetAddressOf(), nullptr), DD_OK);
    ComPtr<IDirectDrawSurface7> indexed = Create(Plain(2, 1, kPal8));
    ComPtr<IDirectDrawSurface7> rgb = Create(Plain(2, 1, kX8R8G8B8));
    ASSERT_EQ(indexed->SetPalette(palette.Get()), DD_OK);
    // A palette belongs to indexed surfaces only; an RGB surface has to refuse it.
    EXPECT_EQ(rgb->SetPalette(palette.Get()), DDERR_NOTPALETTIZED);
    SetPixelRaw(indexed.Get(), 0, 0, 7);
    ASSERT_EQ(rgb->Blt(nullptr, indexed.Get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(PixelAt(rgb.Get(), 0, 0), 0xFF8000u);
    // This blue is not in the palette. It is 15 away from entry 9 (blue 255) and 240 away from the
    // black entries, so 9 is the nearest.
    SetPixelRaw(rgb.Get(), 1, 0, 0x0000F0);
    ASSERT_EQ(indexed->Blt(nullptr, rgb.Get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(PixelAt(indexed.Get(), 1, 0), 9u);  // the nearest entry
}

TEST_F(DDrawTest, ColourFillWritesTheRawValueClippedToTheSurface) {
    ComPtr<IDirectDrawSurface7> s = Create(Plain(8, 8, kA1R5G5B5));
    Fill(s.Get(), nullptr, 0x1234);
    // Sticks out of the 8 x 8 surface by 12 pixels each way. The fill succeeds and covers only the
    // part inside, from (6, 6) to (7, 7).
    RECT r{6, 6, 20, 20};
    Fill(s.Get(), &r, 0xABCD);
    EXPECT_EQ(PixelAt(s.Get(), 5, 5), 0x1234u);
    EXPECT_EQ(PixelAt(s.Get(), 6, 6), 0xABCDu);
    EXPECT_EQ(PixelAt(s.Get(), 7, 7), 0xABCDu);
    DDBLTFX small;
    // The size is checked before the fill colour is used, so a structure of another size fails the
    // whole call.
    small.dwSize = 96;
    EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &small), DDERR_INVALIDPARAMS);
}

TEST_F(DDrawTest, ColourKeysAreStoredButOnlyAppliedWhenAsked) {
    ComPtr<IDirectDrawSurface7> src = Create(Plain(2, 1, kX8R8G8B8));
    ComPtr<IDirectDrawSurface7> dst = Create(Plain(2, 1, kX8R8G8B8));
    DDCOLORKEY got;
    EXPECT_EQ(src->GetColorKey(DDCKEY_SRCBLT, &got), DDERR_NOCOLORKEY);
    // A key is a range from a low to a high value; with both at zero it matches black alone.
    DDCOLORKEY black{0, 0};
    ASSERT_EQ(src->SetColorKey(DDCKEY_SRCBLT, &black), DD_OK);
    ASSERT_EQ(src->GetColorKey(DDCKEY_SRCBLT, &got), DD_OK);
    EXPECT_EQ(got.dwColorSpaceLowValue, 0u);
    EXPECT_EQ(got.dwColorSpaceHighValue, 0u);
    // Only pixel 1 is written. Pixel 0 keeps the zero it was created with and is the one that
    // matches the key.
    SetPixelRaw(src.Get(), 1, 0, 0x00FF00);
    Fill(dst.Get(), nullptr, 0x0000FF);

    // The present blit passes no key: black pixels are copied.
    ASSERT_EQ(dst->Blt(nullptr, src.Get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(PixelAt(dst.Get(), 0, 0), 0u);
    // The blit above has overwritten the blue, which has to be back for the keyed blit to show
    // what it leaves alone.
    Fill(dst.Get(), nullptr, 0x0000FF);
    // Now the stored key is applied: pixel 0 matches and the target's blue stays, while the green
    // pixel 1 is copied.
    ASSERT_EQ(dst->Blt(nullptr, src.Get(), nullptr, DDBLT_WAIT | DDBLT_KEYSRC, nullptr), DD_OK);
    EXPECT_EQ(PixelAt(dst.Get(), 0, 0), 0x0000FFu);
    EXPECT_EQ(PixelAt(dst.Get(), 1, 0), 0x00FF00u);
}

// ---- The primary, clipper and presenting ------------------------------------------------------

TEST_F(DDrawTest, PrimaryBlitIsClippedToTheWindowAndShownInItsClientArea) {
    HWND window = MakeWindow(100, 50, 64, 32);
    // Serves as a control: it is not the clipper's window, so none of the picture may appear in
    // it.
    HWND other = MakeWindow(400, 300, 16, 16);
    ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_NORMAL), DD_OK);
    ComPtr<IDirectDrawSurface7> primary = Create(Desc(DDSD_CAPS, DDSCAPS_PRIMARYSURFACE));
    ComPtr<IDirectDrawClipper> clipper;
    ASSERT_EQ(dd->CreateClipper(0, clipper.ReleaseAndGetAddressOf(), nullptr), DD_OK);
    ASSERT_EQ(clipper->SetHWnd(0, window), DD_OK);
    ASSERT_EQ(primary->SetClipper(clipper.Get()), DD_OK);

    ComPtr<IDirectDrawSurface7> render =
        Create(Desc(7, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, 64, 32));
    Fill(render.Get(), nullptr, 0x00336699);
    // The output rect sticks out of the window by 8 pixels on the left.
    RECT screen{92, 50, 156, 82};
    // The rectangle is 64 x 32, like the source, so nothing is scaled. Only x = 92 to 99 falls
    // outside the client area that starts at 100. On the right it ends at 156, before the window
    // does.
    ASSERT_EQ(primary->Blt(&screen, render.Get(), nullptr, DDBLT_WAIT, nullptr), DD_OK);

    int w = 0, h = 0;
    const std::vector<uint32_t> desk = ddraw_testing::ReadPrimary(w, h);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 1024);
    // Pixels on both sides of the left and the right edge are read, indexed as y * w + x. The left
    // one is cut by the clipper, the right one by the end of the rectangle.
    EXPECT_EQ(desk[size_t(50 * w + 99)], 0u);  // left of the client area: clipped
    EXPECT_EQ(desk[size_t(50 * w + 100)], 0x336699u);
    EXPECT_EQ(desk[size_t(81 * w + 155)], 0x336699u);
    EXPECT_EQ(desk[size_t(81 * w + 156)], 0u);

    // ReadPrimary showed the surface's memory; this reads what the backend shows, so the picture
    // must also have been presented at the window's place on the screen.
    const std::vector<uint32_t> shown = backend::ReadScreen();
    ASSERT_EQ(shown.size(), size_t(1280 * 1024));
    EXPECT_EQ(shown[size_t(50 * 1280 + 100)], 0x336699u);
    EXPECT_EQ(shown[size_t(81 * 1280 + 155)], 0x336699u);
    int ow = 0, oh = 0;
    const std::vector<uint32_t> untouched = backend::ReadWindow(BackendWindowOf(other), ow, oh);
    for (uint32_t p : untouched) {
        EXPECT_NE(p, 0x336699u);
    }

    // Without the clipper the blit reaches the screen's edge only.
    ASSERT_EQ(primary->SetClipper(nullptr), DD_OK);
    // Reaches 10 pixels past the right edge and 6 past the bottom. With no clipper set, the
    // surface's own bounds are the only limit, and the last pixel must still be filled.
    RECT corner{1270, 1020, 1290, 1030};
    Fill(primary.Get(), &corner, 0xFFFFFF);
    EXPECT_EQ(PixelAt(primary.Get(), 1279, 1023), 0xFFFFFFu);
}

TEST_F(DDrawTest, ClipListClipsAndReportsItself) {
    ComPtr<IDirectDrawClipper> clipper;
    ASSERT_EQ(DirectDrawCreateClipper(0, clipper.ReleaseAndGetAddressOf(), nullptr), DD_OK);
    // RGNDATA is a header with its rectangles right behind it. This lays out the same bytes with
    // room for two, so it can be passed with a cast.
    struct {
        RGNDATAHEADER rdh;
        RECT rects[2];
    } list;
    list.rdh.dwSize = sizeof(RGNDATAHEADER);
    list.rdh.iType = RDH_RECTANGLES;
    list.rdh.nCount = 2;
    list.rdh.nRgnSize = sizeof list.rects;
    list.rects[0] = RECT{0, 0, 2, 2};
    list.rects[1] = RECT{4, 4, 6, 6};
    ASSERT_EQ(clipper->SetClipList(reinterpret_cast<RGNDATA*>(&list), 0), DD_OK);
    DWORD size = 0;
    // A null buffer asks only for the number of bytes needed, which must be the header plus both
    // rectangles.
    ASSERT_EQ(clipper->GetClipList(nullptr, nullptr, &size), DD_OK);
    EXPECT_EQ(size, sizeof list);

    ComPtr<IDirectDrawSurface7> s = Create(Plain(8, 8, kR5G6B5));
    ASSERT_EQ(s->SetClipper(clipper.Get()), DD_OK);
    Fill(s.Get(), nullptr, 0xFFFF);
    EXPECT_EQ(PixelAt(s.Get(), 1, 1), 0xFFFFu);
    // Between the two rectangles, so the fill of the whole surface must have skipped it.
    EXPECT_EQ(PixelAt(s.Get(), 3, 3), 0u);
    EXPECT_EQ(PixelAt(s.Get(), 5, 5), 0xFFFFu);
    HWND none = nullptr;
    // A clipper that was given a list has no window. Asking for it still succeeds and gives null.
    EXPECT_EQ(clipper->GetHWnd(&none), DD_OK);
    EXPECT_EQ(none, nullptr);
}

// ---- References ---------------------------------------------------------------------------------

TEST_F(DDrawTest, SurfacesLiveWhileReferencedAlsoAfterTheirDirectDraw) {
    HWND window = MakeWindow(0, 0, 100, 100);
    ASSERT_EQ(dd->SetCooperativeLevel(window, 0x17), DD_OK);
    ASSERT_EQ(dd->SetDisplayMode(640, 480, 32, 0, 0), DD_OK);
    DDSURFACEDESC2 d = Desc(DDSD_CAPS | DDSD_BACKBUFFERCOUNT,
                            DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX);
    d.dwBackBufferCount = 2;
    // Raw pointers are used here and below because the test checks the exact counts that AddRef
    // and Release return.
    IDirectDrawSurface7* primary = nullptr;
    ASSERT_EQ(dd->CreateSurface(&d, &primary, nullptr), DD_OK);
    // Counted after the creation, so it includes three surfaces: the primary and its two back
    // buffers.
    const int live = ddraw_testing::LiveSurfaces();
    DDSCAPS2 caps;
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    IDirectDrawSurface7* back = nullptr;
    ASSERT_EQ(primary->GetAttachedSurface(&caps, &back), DD_OK);
    EXPECT_EQ(back->AddRef(), 3u);  // the chain's, ours, this one
    EXPECT_EQ(back->Release(), 2u);

    void* owner = nullptr;
    ASSERT_EQ(back->GetDDInterface(&owner), DD_OK);
    EXPECT_EQ(owner, static_cast<void*>(dd.Get()));
    // GetDDInterface added a reference; keeping it would stop dd.Reset below from destroying the
    // object.
    static_cast<IDirectDraw7*>(owner)->Release();

    // The DirectDraw object goes first, then the primary: the back buffer lives on.
    dd.Reset();
    EXPECT_EQ(primary->Release(), 0u);
    // Only the primary is gone. The first back buffer is held by the test, and the second by its
    // link in the chain.
    EXPECT_EQ(ddraw_testing::LiveSurfaces(), live - 1);
    Fill(back, nullptr, 0x123456);
    EXPECT_EQ(PixelAt(back, 0, 0), 0x123456u);
    // A surface does not keep its DirectDraw object alive, so after dd.Reset there is no owner
    // left to hand out.
    EXPECT_EQ(back->GetDDInterface(&owner), DDERR_INVALIDOBJECT);
    EXPECT_EQ(back->Release(), 0u);
    // The last reference takes the first back buffer and the one chained behind it, which makes
    // three with the primary.
    EXPECT_EQ(ddraw_testing::LiveSurfaces(), live - 3);
}

TEST_F(DDrawTest, ComPtrCountsReferences) {
    ComPtr<IDirectDrawSurface7> a = Create(Plain(1, 1, kR5G6B5));
    IDirectDrawSurface7* raw = a.Get();
    {
        ComPtr<IDirectDrawSurface7> b = a;
        // The copy holds a reference of its own, so a, b and this AddRef make three.
        EXPECT_EQ(raw->AddRef(), 3u);
        raw->Release();
        // Moving passes on the reference without changing the count, and leaves b empty.
        ComPtr<IDirectDrawSurface7> c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(c, a);
    }
    // Only a is left after the block, so this makes two. The extra reference is deliberately not
    // released here: Attach below takes it over without adding another.
    EXPECT_EQ(raw->AddRef(), 2u);
    ComPtr<IDirectDrawSurface7> taken;
    taken.Attach(raw);  // takes that reference over
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(a.As(IID_IUnknown, unknown), DD_OK);
    ComPtr<IDirectDrawClipper> notOne;
    EXPECT_EQ(a.As(IID_IDirectDrawClipper, notOne), E_NOINTERFACE);
    EXPECT_FALSE(notOne);
    IDirectDrawSurface7* detached = taken.Detach();
    // Detach gave up the pointer without releasing it, so its reference has to be released by
    // hand. a, unknown and the detached one made three, which leaves two.
    EXPECT_EQ(detached->Release(), 2u);  // a and unknown
}

// ---- GetDC
// ------------------------------------------------------------------------------------------

TEST_F(DDrawTest, DeviceContextDrawsIntoTheSurfaceAndBlocksLockAndBlt) {
    for (const DDPIXELFORMAT& f : {kR5G6B5, kA1R5G5B5, kA8R8G8B8, kX8R8G8B8, kR8G8B8}) {
        SCOPED_TRACE(f.dwRGBBitCount);
        DDSURFACEDESC2 d = Desc(0x101007, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 8, 8);
        d.ddpfPixelFormat = f;
        ComPtr<IDirectDrawSurface7> s = Create(d);
        ComPtr<IDirectDrawSurface7> other = Create(Plain(8, 8, f));
        HDC dc = nullptr;
        ASSERT_EQ(s->GetDC(&dc), DD_OK);
        ASSERT_NE(dc, nullptr);
        HDC second = nullptr;
        // From here to ReleaseDC the surface is on loan to GDI. Another context, a lock and a blit
        // in either direction must all fail, each with its own code.
        EXPECT_EQ(s->GetDC(&second), DDERR_DCALREADYCREATED);
        DDSURFACEDESC2 lock;
        lock.dwSize = sizeof lock;
        EXPECT_EQ(s->Lock(nullptr, &lock, 0, nullptr), DDERR_DCALREADYCREATED);
        EXPECT_EQ(s->Blt(nullptr, other.Get(), nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACEBUSY);
        EXPECT_EQ(other->Blt(nullptr, s.Get(), nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACEBUSY);
        SetPixel(dc, 2, 3, 0x00FFFFFF);  // COLORREF white
        // second is still null, as its GetDC failed. The refusal must not end the loan of the real
        // context, which is released successfully on the next line.
        EXPECT_EQ(s->ReleaseDC(second), DDERR_INVALIDPARAMS);
        ASSERT_EQ(s->ReleaseDC(dc), DD_OK);
        EXPECT_EQ(s->ReleaseDC(dc), DDERR_NODC);
        // Only the colour bits are compared, so what drawing does to alpha or unused bits does not
        // matter. White must set them all in every layout: 0xFFFF in 565, 0x7FFF in 1555.
        const uint32_t rgbMask = f.dwRBitMask | f.dwGBitMask | f.dwBBitMask;
        EXPECT_EQ(PixelAt(s.Get(), 2, 3) & rgbMask, rgbMask);
    }
    DDSURFACEDESC2 z =
        Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT, DDSCAPS_ZBUFFER, 4, 4);
    z.ddpfPixelFormat = ZBufferFormat(16, 0);
    ComPtr<IDirectDrawSurface7> zbuffer = Create(z);
    HDC dc = nullptr;
    // Depth values have no colours that GDI could draw with, so a z-buffer gives no device
    // context.
    EXPECT_EQ(zbuffer->GetDC(&dc), DDERR_CANTCREATEDC);
}

// ---- Failure hook
// ---------------------------------------------------------------------------------

TEST_F(DDrawTest, FailureHookFailsTheNthCallOnly) {
    // With one call skipped, the first succeeds, the second fails and the third succeeds again,
    // since the hook is then used up.
    ddraw_testing::FailCall("CreateSurface", DDERR_OUTOFVIDEOMEMORY, /*skip*/ 1);
    DDSURFACEDESC2 d = Plain(4, 4, kR5G6B5);
    ComPtr<IDirectDrawSurface7> s;
    EXPECT_EQ(dd->CreateSurface(&d, s.ReleaseAndGetAddressOf(), nullptr), DD_OK);
    EXPECT_EQ(dd->CreateSurface(&d, s.ReleaseAndGetAddressOf(), nullptr), DDERR_OUTOFVIDEOMEMORY);
    EXPECT_FALSE(s);
    EXPECT_EQ(dd->CreateSurface(&d, s.ReleaseAndGetAddressOf(), nullptr), DD_OK);
    // Calls are counted since the Reset in SetUp, and the one that the hook failed counts too.
    EXPECT_EQ(ddraw_testing::CallCount("CreateSurface"), 3);

    // A count of -1 keeps the failure in force for call after call until Reset, as the two calls
    // below show.
    ddraw_testing::FailCall("SetCooperativeLevel", DDERR_EXCLUSIVEMODEALREADYSET, 0, -1);
    EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DDERR_EXCLUSIVEMODEALREADYSET);
    EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DDERR_EXCLUSIVEMODEALREADYSET);
    ddraw_testing::FailCall("DirectDrawCreateEx", DDERR_NODIRECTDRAWHW);
    ComPtr<IDirectDraw7> none;
    EXPECT_EQ(
        DirectDrawCreateEx(nullptr, none.ReleaseAndGetVoidAddressOf(), IID_IDirectDraw7, nullptr),
        DDERR_NODIRECTDRAWHW);
    EXPECT_FALSE(none);
    // Clears both the lasting failure and the counts, which the next two checks confirm one after
    // the other.
    ddraw_testing::Reset();
    EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    EXPECT_EQ(ddraw_testing::CallCount("CreateSurface"), 0);
}

// ---- Error texts, stubs and the library
// ------------------------------------------------------------

TEST(DDrawTexts, EveryCodeHasItsTextAndOthersAreUnrecognized) {
    // The fallback text is the same for every unknown code, so differing from it is enough to show
    // that a code has an entry of its own.
    for (HRESULT code : {DD_OK, DDERR_SURFACEBUSY, DDERR_INVALIDPARAMS, DDERR_OUTOFMEMORY,
                         DDERR_INVALIDPIXELFORMAT, DDERR_CANTCREATEDC, DDERR_DCALREADYCREATED,
                         DDERR_NOTFOUND, DDERR_INVALIDMODE, DDERR_NOEXCLUSIVEMODE,
                         DDERR_WASSTILLDRAWING, DDERR_PRIMARYSURFACEALREADYEXISTS, E_NOINTERFACE}) {
        EXPECT_NE(DirectDrawErrorText(code), "Unrecognized Error") << std::hex << code;
    }
    EXPECT_EQ(DirectDrawErrorText(DDERR_INVALIDPARAMS),
              "One or more of the parameters passed to the function are incorrect.");
    EXPECT_EQ(DirectDrawErrorText(1), "Unrecognized Error");
    // In the same range as the DirectDraw codes but not one of them, so the lookup must compare
    // the whole value and not just the upper half.
    EXPECT_EQ(DirectDrawErrorText(static_cast<HRESULT>(0x88760001u)), "Unrecognized Error");

    // The Direct3D function answers with the name of the constant and not with a sentence, and it
    // covers DirectDraw codes as well.
    EXPECT_EQ(Direct3DErrorText(0), "No error");
    EXPECT_EQ(Direct3DErrorText(D3DERR_BADMAJORVERSION), "D3DERR_BADMAJORVERSION");
    EXPECT_EQ(Direct3DErrorText(DDERR_OUTOFMEMORY), "DDERR_OUTOFMEMORY");
    EXPECT_EQ(Direct3DErrorText(1), "Unrecognized Error");

    // Both objects exist now; an outer object (no aggregation) still fails.
    IUnknown* outer = reinterpret_cast<IUnknown*>(1);
    // Starts non-null, as input does below, so that finding null afterwards proves the failed
    // creation cleared it.
    IDirectSound* sound = reinterpret_cast<IDirectSound*>(1);
    const HRESULT ds = DirectSoundCreate(nullptr, &sound, outer);
    EXPECT_TRUE(FAILED(ds));
    EXPECT_EQ(sound, nullptr);
    EXPECT_NE(DirectSoundErrorText(ds), "Unrecognized Error");
    void* input = reinterpret_cast<void*>(1);
    const HRESULT di =
        DirectInputCreateEx(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput7, &input, outer);
    EXPECT_TRUE(FAILED(di));
    EXPECT_EQ(input, nullptr);
    EXPECT_NE(DirectInputErrorText(di), "Unrecognized Error");
    EXPECT_EQ(DirectInputErrorText(1), "Unrecognized Error");
}

TEST(Library, DDrawDllIsKnownInAnyCase) {
    EXPECT_EQ(LoadLibrary("DSOUND.DLL"), nullptr);
    HMODULE lib = LoadLibrary("ddraw.DLL");
    ASSERT_NE(lib, nullptr);
    // The lookup ignores the directory as well as the case, and a repeated load gives the same
    // handle. It still counts as a second load, which the FreeLibrary calls at the end rely on.
    EXPECT_EQ(LoadLibrary("C:\\Windows\\System\\DDRAW.dll"), lib);
    using CreateEx = HRESULT (*)(GUID*, void**, REFIID, IUnknown*);
    auto create = reinterpret_cast<CreateEx>(GetProcAddress(lib, "DirectDrawCreateEx"));
    ASSERT_NE(create, nullptr);
    EXPECT_NE(GetProcAddress(lib, "DirectDrawEnumerateExA"), nullptr);
    EXPECT_NE(GetProcAddress(lib, "DirectDrawCreateClipper"), nullptr);
    // Only the newer creation function can be looked up by name; the older one must be reported as
    // absent and not as some other entry.
    EXPECT_EQ(GetProcAddress(lib, "DirectDrawCreate"), nullptr);
    void* dd = nullptr;
    ASSERT_EQ(create(nullptr, &dd, IID_IDirectDraw7, nullptr), DD_OK);
    // Zero shows that the function found by name gave out exactly one reference, just like a
    // direct call.
    EXPECT_EQ(static_cast<IDirectDraw7*>(dd)->Release(), 0u);
    // Two successful loads allow two successful frees, and the third has nothing left to give
    // back. The failed load of the other library does not count towards them.
    EXPECT_TRUE(FreeLibrary(lib));
    EXPECT_TRUE(FreeLibrary(lib));
    EXPECT_FALSE(FreeLibrary(lib));
}

}  // namespace
