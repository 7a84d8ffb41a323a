// The surface wrapper, the palette and the clipper components of unit WDX.
//
// The canvas golden image is rewritten by tools/regenerate_golden.sh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dxlayer/WDX.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/ddraw_testing.h"
#include "platform/vcl/forms.h"
#include "tests/support/direct_draw.h"
#include "tests/support/golden_image.h"
#include "tests/support/pixel_formats.h"

namespace {

using namespace test_support;

// Gives the tests surfaces made from the fixture's own DirectDraw object. The default is system
// memory; the canvas test passes its own caps.
class DDrawTest : public test_support::DirectDrawTest {
  protected:
    ComPtr<IDirectDrawSurface7> MakeSurface(int w, int h, const DDPIXELFORMAT& pf,
                                            DWORD caps = DDSCAPS_OFFSCREENPLAIN |
                                                         DDSCAPS_SYSTEMMEMORY) {
        return test_support::MakeSurface(DD.Get(), caps, w, h, pf);
    }
};

// Copies of a whole surface's rows, taken under a lock of our own.
struct SurfaceBytes {
    std::vector<uint8_t> Bytes;
    int Pitch = 0;
    int RowBytes = 0;
    int Height = 0;
    // Rows are stored without the pitch gap, so the index uses RowBytes. With 4 pixels of 2 bytes
    // a row is 8 bytes and pixel (2,1) starts at 12. Bytes beyond the pixel width stay 0 in the
    // result. The coordinates are not checked.
    DWORD At(int x, int y, int bytes) const {
        DWORD v = 0;
        std::memcpy(&v, &Bytes[static_cast<size_t>(y) * RowBytes + x * bytes], bytes);
        return v;
    }
};

SurfaceBytes ReadSurface(IDirectDrawSurface7* s) {
    DDSURFACEDESC2 d;
    ClearSurfaceDesc(d, 0, 0);
    SurfaceBytes out;
    EXPECT_EQ(s->Lock(nullptr, &d, 0, nullptr), DD_OK);
    // The EXPECT above records a failed lock but does not leave the function, so the pointer has
    // to be tested before it is read.
    if (d.lpSurface == nullptr) {
        return out;
    }
    out.Pitch = d.lPitch;
    out.RowBytes = static_cast<int>(d.dwWidth * d.ddpfPixelFormat.dwRGBBitCount / 8);
    out.Height = static_cast<int>(d.dwHeight);
    for (int y = 0; y < out.Height; ++y) {
        // Rows lie lPitch bytes apart, which can be more than the visible row. Only RowBytes are
        // copied from each, so padding never reaches a comparison.
        const auto* row = static_cast<const uint8_t*>(d.lpSurface) + y * d.lPitch;
        out.Bytes.insert(out.Bytes.end(), row, row + out.RowBytes);
    }
    s->Unlock(nullptr);
    return out;
}

// Tests that expect untouched pixels to read 0 call this first. A failed ASSERT leaves only this
// helper, not the test that called it.
void ClearSurface(IDirectDrawSurface7* s) {
    DDSURFACEDESC2 d;
    ClearSurfaceDesc(d, 0, 0);
    ASSERT_EQ(s->Lock(nullptr, &d, 0, nullptr), DD_OK);
    for (DWORD y = 0; y < d.dwHeight; ++y) {
        std::memset(static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch, 0,
                    d.dwWidth * d.ddpfPixelFormat.dwRGBBitCount / 8);
    }
    s->Unlock(nullptr);
}

// Probes by taking a lock and giving it back at once. It returns false while a lock or a canvas DC
// is outstanding, so the tests use it to see whether the wrapper has let go of the surface.
bool Lockable(IDirectDrawSurface7* s) {
    DDSURFACEDESC2 d;
    ClearSurfaceDesc(d, 0, 0);
    if (s->Lock(nullptr, &d, 0, nullptr) != DD_OK) {
        return false;
    }
    s->Unlock(nullptr);
    return true;
}

// ---- Pixel formats: conversions, store routine and writers ------------------------------

// Sample colour: red 0xAC, green 0x5E, blue 0x37.
constexpr BYTE kR = 0xAC, kG = 0x5E, kB = 0x37;
// TColor keeps red in the low byte and blue in the third, the reverse of the 0xAC5E37 that an
// R8G8B8 pixel holds.
constexpr TColor kSample = 0x00375EAC;

// Sample is worked out by cutting each channel to its mask width. For R5G6B5, 0xAC >> 3 = 0x15,
// 0x5E >> 2 = 0x17 and 0x37 >> 3 = 6, which pack to 0xA800 + 0x2E0 + 6 = 0xAAE6.
struct FormatCase {
    const char* Name;
    DDPIXELFORMAT PF;
    int WriterBytes;  // 0: no row of the table fits
    DWORD Sample;     // the sample colour converted, by either routine
    DWORD White;      // white converted
};

// The 16-bit and 24-bit layouts appear with red and blue swapped as well, so a row that matched on
// bit count alone would give the wrong Sample. For Pal8 no masks apply and the result is the low
// byte of the colour, here the red 0xAC.
const FormatCase kFormatCases[] = {
    {"Pal8", kPal8, 1, 0xAC, 0xFF},
    {"R3G3B2", PixelFormat(DDPF_RGB, 8, 0xE0, 0x1C, 0x03, 0), 1, 0xA8, 0xFF},
    {"R5G6B5", kR5G6B5, 2, 0xAAE6, 0xFFFF},
    {"B5G6R5", PixelFormat(DDPF_RGB, 16, 0x001F, 0x07E0, 0xF800, 0), 2, 0x32F5, 0xFFFF},
    {"X1R5G5B5", PixelFormat(DDPF_RGB, 16, 0x7C00, 0x03E0, 0x001F, 0), 2, 0x5566, 0x7FFF},
    // Alpha is not looked at: the X1 row, with the alpha bit of the result clear.
    {"A1R5G5B5", PixelFormat(DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x7C00, 0x03E0, 0x001F, 0x8000), 2,
     0x5566, 0x7FFF},
    {"R8G8B8", PixelFormat(DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0), 3, 0xAC5E37, 0xFFFFFF},
    {"B8G8R8", PixelFormat(DDPF_RGB, 24, 0xFF, 0xFF00, 0xFF0000, 0), 3, 0x375EAC, 0xFFFFFF},
    {"X8R8G8B8", kX8R8G8B8, 4, 0xAC5E37, 0xFFFFFF},
    {"A8R8G8B8", PixelFormat(DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000),
     4, 0xAC5E37, 0xFFFFFF},
    {"X8B8G8R8", PixelFormat(DDPF_RGB, 32, 0xFF, 0xFF00, 0xFF0000, 0), 4, 0x375EAC, 0xFFFFFF},
    // No row: the writers do nothing and the conversions keep their old values.
    {"A4R4G4B4", PixelFormat(DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x0F00, 0x00F0, 0x000F, 0xF000), 0, 0,
     0},
};

TEST_F(DDrawTest, EveryPixelFormatRowConvertsAndWritesAtItsWidth) {
    // Four different bytes, so a writer with the wrong width or byte order cannot pass by chance.
    constexpr DWORD kColor = 0xA1B2C3D4;
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(c.Name);
        // The format without a writer still has 2-byte pixels, and that width is needed to read
        // its surface back.
        const int bytes = c.WriterBytes != 0 ? c.WriterBytes : 2;
        ComPtr<IDirectDrawSurface7> s = MakeSurface(4, 3, c.PF);
        ASSERT_TRUE(s);
        ClearSurface(s.Get());
        // A new wrapper for each row. Conversions outlive Stop, so a shared one would carry the
        // previous row's routines into the format that has none, where 0 is expected.
        TWDirectDrawBasicSurface w;
        w.Start(nullptr, s.Get());
        ASSERT_TRUE(w.Active());
        EXPECT_EQ(w.Width(), 4);
        EXPECT_EQ(w.Height(), 3);
        EXPECT_EQ(w.Bits(), static_cast<int>(c.PF.dwRGBBitCount));
        EXPECT_EQ(w.HasAlpha(), (c.PF.dwFlags & DDPF_ALPHAPIXELS) != 0);
        EXPECT_EQ(w.RedMask(), c.PF.dwRBitMask);
        EXPECT_EQ(w.AlphaMask(), c.PF.dwRGBAlphaBitMask);

        EXPECT_EQ(w.RGBToPixelProc(kR, kG, kB), c.Sample);
        EXPECT_EQ(w.ColorToPixelProc(kSample), c.Sample);
        EXPECT_EQ(w.RGBToPixelProc(255, 255, 255), c.White);
        EXPECT_EQ(w.ColorToPixelProc(clWhite), c.White);

        w.PixelColor = kColor;
        uint8_t store[8];
        // The filler shows how far the store routine reaches. A 3-byte format must give D4 C3 B2
        // followed by five bytes still at 0xEE.
        std::memset(store, 0xEE, sizeof store);
        w.StoreColorProc(store);
        for (int i = 0; i < 8; ++i) {
            const uint8_t want =
                i < c.WriterBytes ? static_cast<uint8_t>(kColor >> (8 * i)) : uint8_t{0xEE};
            EXPECT_EQ(store[i], want) << "store byte " << i;
        }

        // This writer locks and unlocks by itself, so it is called with no lock held. The fast
        // writers below rely on the lock taken by LockPixelAddress, and one lock serves several
        // pixels at different places.
        w.SetPixelProc(2, 1);
        EXPECT_TRUE(Lockable(s.Get())) << "SetPixelProc leaves the surface locked";
        void* at = nullptr;
        ASSERT_TRUE(w.LockPixelAddress(0, 0, at));
        w.SetPixelFastProc(1, 2);
        w.SetPixelFastProc(3, 2);
        w.Unlock();

        // Four bytes are handled apart because shifting a 32-bit value by 32 is undefined. With 3
        // bytes the mask is 0xFFFFFF and leaves 0xB2C3D4; with 0 it is 0.
        const DWORD lowBytes =
            c.WriterBytes == 4 ? kColor : kColor & ((1u << (8 * c.WriterBytes)) - 1);
        const SurfaceBytes got = ReadSurface(s.Get());
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x) {
                // The fast writes leave (2,2) between them untouched, so a writer that stores too
                // many bytes spills into a pixel expected to be 0.
                const bool written = (x == 2 && y == 1) || (x == 1 && y == 2) || (x == 3 && y == 2);
                const DWORD want = written && c.WriterBytes != 0 ? lowBytes : 0;
                EXPECT_EQ(got.At(x, y, bytes), want) << "pixel " << x << "," << y;
            }
        }
    }
}

TEST_F(DDrawTest, SpecialConversionsOfTheTable) {
    struct Case {
        DDPIXELFORMAT PF;
        TColor C;
        DWORD Want;
    };
    // In the 3-3-2 rows red 0xE0 fills the top three bits unchanged, and blue 0xC0 >> 6 gives 3 in
    // the lowest two. Each checks one channel at the end of the byte where it belongs.
    const Case cases[] = {
        {kR5G6B5, clRed, 0xF800},
        {PixelFormat(DDPF_RGB, 8, 0xE0, 0x1C, 0x03, 0), 0x0000E0, 0xE0},
        {PixelFormat(DDPF_RGB, 8, 0xE0, 0x1C, 0x03, 0), 0xC00000, 0x03},
        // A palettised colour key is the low byte, whatever the rest holds.
        {kPal8, static_cast<TColor>(0x00FFFF07), 0x07},
    };
    for (const Case& c : cases) {
        ComPtr<IDirectDrawSurface7> s = MakeSurface(2, 2, c.PF);
        TWDirectDrawBasicSurface w;
        w.Start(nullptr, s.Get());
        EXPECT_EQ(w.ColorToPixelProc(c.C), c.Want) << std::hex << c.C;
    }
    ComPtr<IDirectDrawSurface7> s = MakeSurface(2, 2, kR5G6B5);
    TWDirectDrawBasicSurface w;
    w.Start(nullptr, s.Get());
    // Green alone: 255 >> 2 is 63, and 63 << 5 is 0x07E0.
    EXPECT_EQ(w.RGBToPixelProc(0, 255, 0), 0x07E0u);
}

TEST_F(DDrawTest, UnknownFormatKeepsTheConversionsOfTheLastStart) {
    ComPtr<IDirectDrawSurface7> known = MakeSurface(2, 2, kR5G6B5);
    ComPtr<IDirectDrawSurface7> unknown =
        MakeSurface(2, 2, PixelFormat(DDPF_RGB, 16, 0x0F00, 0x00F0, 0x000F, 0));
    TWDirectDrawBasicSurface w;
    w.Start(nullptr, known.Get());
    // Needed because Start on an active wrapper keeps the surface it already has, so the unknown
    // format would never be examined.
    w.Stop();
    w.Start(nullptr, unknown.Get());
    // Pure red under the second surface's own masks would be 0x0F00. Getting 0xF800 shows that the
    // 5-6-5 routine is still in place.
    EXPECT_EQ(w.ColorToPixelProc(clRed), 0xF800u);
}

// The layer is linked with its assertions compiled in (WDX_surface_test.cmake).
TEST_F(DDrawTest, FastWriterAssertsItsLockAndBounds) {
    ComPtr<IDirectDrawSurface7> s = MakeSurface(4, 4, kX8R8G8B8);
    TWDirectDrawBasicSurface w;
    w.Start(nullptr, s.Get());
    // EXPECT_DEATH runs its statement in a child process, so the abort leaves this wrapper usable.
    // The pattern is searched for in the child's error output.
    EXPECT_DEATH(w.SetPixelFastProc(0, 0), "LockPixelAddress");
    void* at = nullptr;
    ASSERT_TRUE(w.LockPixelAddress(0, 0, at));
    // The lock is held here, so a missing lock cannot be what ends the child. Column 4 is the
    // first one past a width of 4. The empty pattern accepts any message.
    EXPECT_DEATH(w.SetPixelFastProc(4, 0), "");
    EXPECT_DEATH(w.SetPixelFastProc(0, -1), "");
    w.Unlock();
}

// ---- Fill, lock, colour key ------------------------------------------------------------

TEST_F(DDrawTest, ColorFillAndColorFillRectWriteTheRawValue) {
    ComPtr<IDirectDrawSurface7> s = MakeSurface(5, 4, kR5G6B5);
    TWDirectDrawBasicSurface w;
    w.ColorFill(0x1234);  // inactive: nothing, no crash
    w.Start(nullptr, s.Get());
    w.ColorFill(0x1234);
    // Right and bottom are exclusive, so this rectangle covers only pixels (1,1) and (2,1). Both
    // fills take a pixel value that is ready to store, with no conversion from TColor.
    w.ColorFillRect(TRect{1, 1, 3, 2}, 0xFFFF);
    const SurfaceBytes got = ReadSurface(s.Get());
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            const bool inRect = y == 1 && (x == 1 || x == 2);
            EXPECT_EQ(got.At(x, y, 2), inRect ? 0xFFFFu : 0x1234u) << x << "," << y;
        }
    }
}

TEST_F(DDrawTest, LockPixelAddressRangeAddressAndFailures) {
    ComPtr<IDirectDrawSurface7> s = MakeSurface(5, 4, kX8R8G8B8);
    ClearSurface(s.Get());
    TWDirectDrawBasicSurface w;
    // Starts as a non-null value so that the check below can tell a pointer set to null from one
    // that was left alone.
    void* at = reinterpret_cast<void*>(1);
    EXPECT_FALSE(w.LockPixelAddress(0, 0, at));  // inactive
    EXPECT_EQ(at, nullptr);
    w.Start(nullptr, s.Get());
    // Each pair is one step outside a different edge of the 5 by 4 surface. A refused position
    // must not leave the lock behind.
    for (auto [x, y] : {std::pair{5, 0}, std::pair{0, -1}, std::pair{-1, 0}, std::pair{0, 4}}) {
        EXPECT_FALSE(w.LockPixelAddress(x, y, at)) << x << "," << y;
        EXPECT_TRUE(Lockable(s.Get())) << "left locked at " << x << "," << y;
    }

    ASSERT_TRUE(w.LockPixelAddress(3, 2, at));
    // For (3,2) that is two pitches down and 12 bytes across, based on the description
    // LockPixelAddress left in LockDesc. Unlock clears the pointer in it, so the address must be
    // compared first.
    EXPECT_EQ(static_cast<uint8_t*>(at),
              static_cast<uint8_t*>(w.LockDesc.lpSurface) + 2 * w.LockDesc.lPitch + 3 * 4);
    const DWORD v = 0x00C0FFEE;
    std::memcpy(at, &v, 4);
    w.Unlock();
    EXPECT_EQ(static_cast<void*>(w.LockDesc.lpSurface), nullptr);  // a copy: the field is packed
    EXPECT_EQ(ReadSurface(s.Get()).At(3, 2, 4), v);

    // A failing lock gives False, and the locked writer writes nothing.
    ddraw_testing::FailCall("Lock", DDERR_SURFACELOST, 0, -1);
    EXPECT_FALSE(w.LockPixelAddress(1, 1, at));
    w.PixelColor = 0xFFFFFFFF;
    w.SetPixelProc(1, 1);
    // The injected failure must be lifted before ReadSurface, which takes a lock of its own.
    ddraw_testing::Reset();
    EXPECT_EQ(ReadSurface(s.Get()).At(1, 1, 4), 0u);
}

TEST_F(DDrawTest, SetColorKeyConvertsStoresAndRaisesOnFailure) {
    ComPtr<IDirectDrawSurface7> s = MakeSurface(2, 2, kR5G6B5);
    TWDirectDrawBasicSurface w;
    w.SetColorKey(clBlue);  // inactive: kept only
    EXPECT_EQ(w.ColorKey(), clBlue);
    w.Start(nullptr, s.Get());
    w.SetColorKey(clRed);
    EXPECT_EQ(w.ColorKey(), clRed);
    DDCOLORKEY key;
    ASSERT_EQ(s->GetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
    // Low and high are equal, so the key matches exactly one pixel value, not a range. It is in
    // the surface's format: clRed has become 0xF800.
    EXPECT_EQ(key.dwColorSpaceLowValue, 0xF800u);
    EXPECT_EQ(key.dwColorSpaceHighValue, 0xF800u);

    ComPtr<IDirectDrawSurface7> pal = MakeSurface(2, 2, kPal8);
    TWDirectDrawBasicSurface p;
    p.Start(nullptr, pal.Get());
    p.SetColorKey(static_cast<TColor>(0x00ABCD42));
    ASSERT_EQ(pal->GetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
    EXPECT_EQ(key.dwColorSpaceLowValue, 0x42u);

    // This wrapper was started without a TWDirectX, so the failure has no LastError to go to and
    // shows only as the exception.
    ddraw_testing::FailCall("SetColorKey", DDERR_GENERIC);
    try {
        w.SetColorKey(clWhite);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // Finding the text at position 0 is a starts-with test. What follows the "\r" is left open
        // here.
        EXPECT_EQ(e.Message.rfind("TWDirectDrawBasicSurface.SetColorKey\r", 0), 0u) << e.Message;
    }
    EXPECT_FALSE(w.Active()) << "a failing key stops the wrapper";
}

// ---- Start, Stop and attached surfaces ---------------------------------------------

TEST_F(DDrawTest, StartOnAnActiveWrapperKeepsTheFirstSurface) {
    ComPtr<IDirectDrawSurface7> a = MakeSurface(4, 4, kR5G6B5);
    ComPtr<IDirectDrawSurface7> b = MakeSurface(8, 2, kX8R8G8B8);
    TWDirectDrawBasicSurface w;
    w.Start(nullptr, a.Get());
    // The two surfaces differ in size and depth, so a second Start that took effect would show in
    // Width as well as in the pointer.
    w.Start(nullptr, b.Get());
    EXPECT_EQ(w.DDSurface(), a.Get());
    EXPECT_EQ(w.Width(), 4);
    w.Stop();
    EXPECT_FALSE(w.Active());
    EXPECT_EQ(w.DDSurface(), nullptr);
    EXPECT_EQ(w.Width(), 4) << "sizes stay after Stop";
    w.Start(nullptr, b.Get());
    EXPECT_EQ(w.Width(), 8);
    EXPECT_EQ(w.Bits(), 32);
}

TEST_F(DDrawTest, AttachedSurfaceIntoWalksAMipChain) {
    // Counted before the inner scope. The wrappers and the top pointer are gone when it closes, so
    // any difference afterwards comes from an unbalanced reference.
    const int before = ddraw_testing::LiveSurfaces();
    {
        DDSURFACEDESC2 desc;
        ClearSurfaceDesc(desc,
                         DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_MIPMAPCOUNT,
                         DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX | DDSCAPS_SYSTEMMEMORY);
        desc.dwWidth = 8;
        desc.dwHeight = 8;
        // Three levels from 8 by 8 give sides of 8, 4 and 2. The fetch from level2 therefore has
        // nothing to find.
        desc.dwMipMapCount = 3;
        desc.ddpfPixelFormat = kR5G6B5;
        ComPtr<IDirectDrawSurface7> top;
        ASSERT_EQ(DD->CreateSurface(&desc, top.ReleaseAndGetAddressOf(), nullptr), DD_OK);

        DDSCAPS2 caps;
        caps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP;
        TWDirectDrawBasicSurface level0, level1, level2, beyond;
        level0.Start(nullptr, top.Get());
        // The first argument is the surface searched and the last is the wrapper to be started on
        // the result. Each level found serves as the source for the next fetch.
        EXPECT_EQ(level0.AttachedSurfaceInto(level0.DDSurface(), caps, level1), DD_OK);
        ASSERT_TRUE(level1.Active());
        EXPECT_EQ(level1.Width(), 4);
        EXPECT_EQ(level1.AttachedSurfaceInto(level1.DDSurface(), caps, level2), DD_OK);
        EXPECT_EQ(level2.Width(), 2);
        EXPECT_EQ(level2.Height(), 2);

        EXPECT_NE(level2.AttachedSurfaceInto(level2.DDSurface(), caps, beyond), DD_OK);
        EXPECT_FALSE(beyond.Active());
        EXPECT_EQ(beyond.Width(), 2) << "a failed fetch still copies the size";
        EXPECT_EQ(beyond.Height(), 2);
    }
    EXPECT_EQ(ddraw_testing::LiveSurfaces(), before) << "a reference was kept or lost";
}

// ---- The canvas ------------------------------------------------------------------------

// Three bytes a pixel, top row first.
struct Image {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> RGB;
};

// Meant for 32-bit surfaces with red in the third byte: the pixel 0x00102030 becomes 10 20 30. The
// caller passes the size, and it must not exceed the surface.
Image Capture(IDirectDrawSurface7* s, int w, int h) {
    const SurfaceBytes bytes = ReadSurface(s);
    Image img;
    img.Width = w;
    img.Height = h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const DWORD p = bytes.At(x, y, 4);
            img.RGB.push_back(static_cast<uint8_t>(p >> 16));
            img.RGB.push_back(static_cast<uint8_t>(p >> 8));
            img.RGB.push_back(static_cast<uint8_t>(p));
        }
    }
    return img;
}

// The 64 by 24 canvas has 1536 pixels, so the golden comparison's allowance of a fiftieth comes to
// 30 pixels.
constexpr int kTextW = 64, kTextH = 24, kTextX = 5, kTextY = 4;
const char* const kText = "Lap 3";

TEST_F(DDrawTest, CanvasTextOnARenderSurfaceMatchesTheGoldenImage) {
    ComPtr<IDirectDrawSurface7> s =
        MakeSurface(kTextW, kTextH, kX8R8G8B8,
                    DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY);
    TWDirectDrawBasicSurface w;
    w.Start(nullptr, s.Get());
    w.ColorFill(0x00102030);
    w.Font->Name = "Verdana";
    // In GDI a negative height asks for the character height, without the internal leading that a
    // positive cell height includes.
    w.Font->Height = -13;
    w.Font->Color = clYellow;
    // With a clear brush the text is drawn without a background box, so the fill shows between the
    // letters. The golden image depends on that.
    w.Brush->Style = bsClear;
    w.TextOut(kTextX, kTextY, kText);
    // Measured with the font still set on the canvas and before the DC goes back. The two sizes
    // bound the box that may hold ink.
    const int textW = w.TextWidth(kText);
    const int textH = w.TextHeight(kText);
    ASSERT_NE(w.DC(), nullptr);
    EXPECT_FALSE(Lockable(s.Get())) << "the DC is held until ReleaseCanvasDC";
    // Capture locks the surface, which is refused while the DC is out, so the release has to come
    // first.
    w.ReleaseCanvasDC();
    EXPECT_EQ(w.DC(), nullptr);

    const Image got = Capture(s.Get(), kTextW, kTextH);
    // The text is there, in its colour, inside its box; the rest is the fill.
    int yellow = 0;
    for (int y = 0; y < kTextH; ++y) {
        for (int x = 0; x < kTextW; ++x) {
            const uint8_t* p = &got.RGB[(static_cast<size_t>(y) * kTextW + x) * 3];
            const bool background = p[0] == 0x10 && p[1] == 0x20 && p[2] == 0x30;
            const bool inBox =
                x >= kTextX && x < kTextX + textW && y >= kTextY && y < kTextY + textH;
            if (!inBox) {
                EXPECT_TRUE(background) << "ink outside the text box at " << x << "," << y;
            }
            // Accepts only nearly solid yellow. Blended edge pixels mostly fall below the limits,
            // and the fill fails on red at once.
            if (p[0] > 0xE0 && p[1] > 0xE0 && p[2] < 0x40) {
                ++yellow;
            }
        }
    }
    EXPECT_GT(yellow, 15) << "no solid yellow glyph pixels";

    // Per channel tolerance 40; a few pixels may differ with the font rasteriser.
    golden_image::ExpectFile("wdx/canvas_text.ppm", got.RGB, kTextW, kTextH, 3, 40,
                             kTextW * kTextH / 50);
}

TEST_F(DDrawTest, CanvasOfAnInactiveWrapperCannotDraw) {
    TWDirectDrawBasicSurface w;
    EXPECT_THROW(w.TextOut(0, 0, "x"), Exception);
    EXPECT_EQ(w.DC(), nullptr);
}

TEST_F(DDrawTest, StopAndDestructionGiveTheCanvasDCBack) {
    ComPtr<IDirectDrawSurface7> s = MakeSurface(16, 16, kX8R8G8B8);
    {
        TWDirectDrawBasicSurface w;
        w.Start(nullptr, s.Get());
        w.Brush->Style = bsClear;
        w.TextOut(0, 0, "a");
        ASSERT_NE(w.DC(), nullptr);
        w.Stop();  // the DC still held: Stop gives it back first
        EXPECT_EQ(w.DC(), nullptr);
        // A null DC alone would not prove much. Being able to lock again shows that the DC really
        // went back to the surface.
        EXPECT_TRUE(Lockable(s.Get()));
        // After a restart the canvas gets a fresh DC of the live surface.
        w.Start(nullptr, s.Get());
        w.TextOut(0, 0, "b");
        EXPECT_NE(w.DC(), nullptr);
        // The DC is left out on purpose at the end of the scope, so the destructor has to return
        // it.
        EXPECT_FALSE(Lockable(s.Get()));
    }
    EXPECT_TRUE(Lockable(s.Get())) << "destruction leaves the DC held";
}

// ---- With a TWDirectX ------------------------------------------------------------------

// A form with a TWDirectX whose DirectDraw object exists once the form is built.
class WithDX : public DDrawTest {
  protected:
    void SetUp() override {
        DDrawTest::SetUp();
        Form = std::make_unique<TForm>(nullptr);
        // TWDirectX makes its DirectDraw object once the form has loaded.
        Form->BeginLoading();
        // Created between BeginLoading and EndLoading, so the component is already present when
        // the form finishes loading.
        DX = new TWDirectX(Form.get());
        Form->EndLoading();
    }
    void TearDown() override {
        // Destroying the form deletes DX with it, and this happens while the base fixture is still
        // set up. DX points at nothing valid afterwards.
        Form.reset();
        DDrawTest::TearDown();
    }
    std::unique_ptr<TForm> Form;
    TWDirectX* DX = nullptr;  // owned by Form
};

TEST_F(WithDX, PaletteStartsWithAGreyRampAndStops) {
    // A local object with the form as owner. It is destroyed at the end of the test body, ahead of
    // the form in TearDown.
    TWDirectDrawPalette p(Form.get());
    EXPECT_NO_THROW(p.Stop()) << "Stop on a palette never started";
    EXPECT_FALSE(p.Active());
    for (int i : {0, 1, 128, 255}) {
        EXPECT_EQ(p.Entries[i].peRed, i);
        EXPECT_EQ(p.Entries[i].peBlue, i);
        EXPECT_EQ(p.Entries[i].peFlags, 0);
    }
    ASSERT_NE(DX->DirectDraw(), nullptr);
    // Changed before Start, because the DirectDraw palette is built from Entries at that point.
    // Entry 200 is checked as well, to show that the rest of the ramp goes across unchanged.
    p.Entries[7] = PALETTEENTRY{1, 2, 3, 0};
    p.Start(DX);
    ASSERT_TRUE(p.Active());
    ASSERT_NE(p.DDPalette(), nullptr);
    PALETTEENTRY got[256];
    ASSERT_EQ(p.DDPalette()->GetEntries(0, 0, 256, got), DD_OK);
    EXPECT_EQ(got[7].peGreen, 2);
    EXPECT_EQ(got[200].peRed, 200);
    p.Stop();
    EXPECT_FALSE(p.Active());
    EXPECT_EQ(p.DDPalette(), nullptr);
}

TEST_F(WithDX, PaletteAndClipperCreationFailuresRaiseAndStayInactive) {
    ASSERT_NE(DX->DirectDraw(), nullptr);
    // Creation failures still raise with this set, unlike a refused sound buffer, so callers must
    // be ready to catch them.
    DX->ExceptionIgnore = true;
    TWDirectDrawPalette p(Form.get());
    ddraw_testing::FailCall("CreatePalette", DDERR_OUTOFMEMORY);
    try {
        p.Start(DX);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message.rfind("TWDirectDraw.CreatePalette\r", 0), 0u) << e.Message;
    }
    EXPECT_FALSE(p.Active());

    TWDirectDrawClipper c(Form.get());
    ddraw_testing::FailCall("CreateClipper", DDERR_OUTOFMEMORY);
    EXPECT_THROW(c.Start(DX), Exception);
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(c.DDClipper(), nullptr);
}

TEST_F(WithDX, ClipperBindsToTheFormsWindowAndToAPrimaryWrapper) {
    TWDirectDrawClipper c(Form.get());
    EXPECT_NO_THROW(c.Stop()) << "Stop on a clipper never started";
    c.SetClipWindow(Form->Handle());  // inactive: nothing
    ASSERT_NE(DX->DirectDraw(), nullptr);
    c.Start(DX);
    ASSERT_TRUE(c.Active());
    // Has to be repeated after Start, as the call made while inactive was not kept for later.
    c.SetClipWindow(Form->Handle());
    HWND bound = nullptr;
    ASSERT_EQ(c.DDClipper()->GetHWnd(&bound), DD_OK);
    EXPECT_EQ(bound, Form->Handle());

    ComPtr<IDirectDrawSurface7> s = MakeSurface(8, 8, kX8R8G8B8);
    TWDirectDrawBasicSurface w;
    w.Start(DX, s.Get());
    w.SetClipper(&c);
    ComPtr<IDirectDrawClipper> attached;
    ASSERT_EQ(s->GetClipper(attached.ReleaseAndGetAddressOf()), DD_OK);
    EXPECT_EQ(attached.Get(), c.DDClipper());
    attached.Reset();
    // Passing null detaches the clipper, so the query that follows must fail.
    w.SetClipper(nullptr);
    EXPECT_NE(s->GetClipper(attached.ReleaseAndGetAddressOf()), DD_OK);

    DX->ExceptionIgnore = true;
    ddraw_testing::FailCall("SetClipper", DDERR_GENERIC);
    // Compare SetColorKey, where the same kind of failure stops the wrapper. Here only the
    // attachment is lost and the surface stays in use.
    EXPECT_THROW(w.SetClipper(&c), Exception);
    EXPECT_TRUE(w.Active()) << "a failed SetClipper keeps the wrapper";
    c.Stop();
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(c.DDClipper(), nullptr);
}

TEST_F(WithDX, SetColorKeyFailureGoesThroughTheErrorRoutine) {
    DX->ExceptionIgnore = true;
    ComPtr<IDirectDrawSurface7> s = MakeSurface(2, 2, kR5G6B5);
    TWDirectDrawBasicSurface w;
    w.Start(DX, s.Get());
    ddraw_testing::FailCall("SetColorKey", DDERR_GENERIC);
    EXPECT_THROW(w.SetColorKey(clRed), Exception);
    EXPECT_FALSE(w.Active());
    // With a TWDirectX behind the wrapper, the message is stored as well as raised. The next check
    // makes sure that some error text follows the heading.
    EXPECT_EQ(DX->LastError.rfind("TWDirectDrawBasicSurface.SetColorKey\r", 0), 0u);
    EXPECT_NE(DX->LastError, "TWDirectDrawBasicSurface.SetColorKey\r");
}

TEST_F(WithDX, StartsAndStopsAreLoggedAtDxlogAll) {
    // LogFile is given only the file name, so the test expects the log beside the executable and
    // reads it from there.
    const std::filesystem::path log =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "wdx_surface_test.log";
    // A log left by an earlier run would spoil the exact line count below.
    std::filesystem::remove(log);
    DX->LogFile = log.filename().string();
    DX->LogType = dxlogAll;
    ComPtr<IDirectDrawSurface7> s = MakeSurface(2, 2, kR5G6B5);
    {
        TWDirectDrawBasicSurface w;
        w.Start(DX, s.Get());
        w.Start(DX, s.Get());  // logged again, though already active
        w.Stop();
        w.Stop();  // inactive: nothing
    }
    TWDirectDrawPalette p(Form.get());
    p.Start(DX);
    p.Stop();
    TWDirectDrawClipper c(Form.get());
    c.Start(DX);
    c.Stop();
    DX->LogType = dxlogNone;

    std::ifstream f(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::filesystem::remove(log);
    // Seven lines in call order. The second Start adds one although it changes nothing, while the
    // second Stop and the destruction of the stopped wrapper add none.
    const char* const want[] = {
        "TWDirectDrawBasicSurface.Start",   "TWDirectDrawBasicSurface.Start",
        "TWDirectDrawBasicSurface.Stopped", "TWDirectDrawPalette.Start",
        "TWDirectDrawPalette.Stopped",      "TWDirectDrawClipper.Start",
        "TWDirectDrawClipper.Stopped",
    };
    std::vector<std::string> lines;
    // Takes only lines that end in CR LF. Text after the last terminator is dropped, so an
    // unfinished line would make the count come out short.
    for (size_t at = 0, end = 0; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        lines.push_back(text.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), std::size(want)) << text;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Only the end of each line is compared, since something that varies may stand in front.
        // The leading space and the strict size check require that prefix to exist and to be set
        // apart from the message.
        const std::string tail = " " + std::string(want[i]);
        EXPECT_TRUE(lines[i].size() > tail.size() &&
                    lines[i].compare(lines[i].size() - tail.size(), tail.size(), tail) == 0)
            << lines[i];
    }
}

}  // namespace
