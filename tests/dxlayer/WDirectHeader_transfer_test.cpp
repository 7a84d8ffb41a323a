// TransferBitmapToSurface and TransferRGBAToSurface of unit WDirectHeader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dxlayer/WDirectHeader.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/ddraw_testing.h"
#include "platform/vcl/graphics.h"
#include "tests/support/direct_draw.h"
#include "tests/support/pixel_formats.h"

namespace {

using namespace test_support;

// Exercises the two transfers that copy an image onto a DirectDraw surface: one from a bitmap
// handle, one from an RGBA pixel array. A test makes a small system-memory target in a chosen
// pixel format, runs a transfer and reads the raw pixels back through Pixels, so expected values
// are written in the target's own bit layout. Failure tests arm a named DirectDraw call through
// ddraw_testing before the transfer and must call Reset afterwards, because that setting lives
// outside the surface under test.
class TransferTest : public test_support::DirectDrawTest {
  protected:
    // A system-memory texture, or a plain off-screen surface.
    ComPtr<IDirectDrawSurface7> MakeSurface(int w, int h, const DDPIXELFORMAT& pf,
                                            bool texture = true) {
        // The qualifier matters: a bare MakeSurface would find this member, not the free helper.
        return test_support::MakeSurface(
            DD.Get(), (texture ? DDSCAPS_TEXTURE : DDSCAPS_OFFSCREENPLAIN) | DDSCAPS_SYSTEMMEMORY,
            w, h, pf);
    }
};

// The pixels of a surface, each widened to 32 bits, top row first.
std::vector<DWORD> Pixels(IDirectDrawSurface7* s) {
    DDSURFACEDESC2 d;
    // Lock needs a descriptor with its size field set, which this call does while clearing the
    // rest.
    ClearSurfaceDesc(d, 0, 0);
    std::vector<DWORD> out;
    // EXPECT is used because gtest's ASSERT macros need a function returning void. After a failed
    // lock the null check below returns an empty vector.
    EXPECT_EQ(s->Lock(nullptr, &d, 0, nullptr), DD_OK);
    if (d.lpSurface == nullptr) {
        return out;
    }
    const DWORD bytes = d.ddpfPixelFormat.dwRGBBitCount / 8;
    for (DWORD y = 0; y < d.dwHeight; ++y) {
        for (DWORD x = 0; x < d.dwWidth; ++x) {
            DWORD v = 0;
            // Rows are stepped by lPitch, which may exceed width times pixel size. Copying into a
            // zeroed DWORD puts a 1, 2 or 4 byte pixel in the low bytes on a little-endian
            // machine.
            std::memcpy(&v, static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch + x * bytes, bytes);
            out.push_back(v);
        }
    }
    s->Unlock(nullptr);
    return out;
}

// The value is a raw pixel in the surface's own format, not an RGB colour to be converted. A
// failed ASSERT here leaves only this helper; the calling test goes on.
void Fill(IDirectDrawSurface7* s, DWORD value) {
    DDBLTFX fx;
    fx.dwSize = sizeof(DDBLTFX);
    fx.dwFillColor = value;
    ASSERT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
}

// A 24-bit bitmap of one row of 0x00RRGGBB pixels.
void RowBitmap(TBitmap& bmp, const std::vector<uint32_t>& row) {
    // The size is set first, so that the assigned row matches the one-line pixel store.
    bmp.SetSize(static_cast<int>(row.size()), 1);
    bmp.Pixels() = row;
}

// ---- TransferBitmapToSurface ------------------------------------------------------------

TEST_F(TransferTest, BitmapIsStretchedToFillTheTarget) {
    // Quadrants red, green / blue, white, with a magenta last pixel.
    TBitmap bmp;
    bmp.SetSize(100, 60);
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 100; ++x) {
            // The sides grow by different factors, 128 / 100 and 128 / 60, so mixing up width and
            // height would shift the quadrants.
            const uint32_t c =
                y < 30 ? (x < 50 ? 0xFF0000u : 0x00FF00u) : (x < 50 ? 0x0000FFu : 0xFFFFFFu);
            bmp.Pixels()[static_cast<size_t>(y) * 100 + x] = c;
        }
    }
    // A single odd pixel in the far corner shows that the stretch reaches the last source column
    // and row.
    bmp.Pixels()[59 * 100 + 99] = 0xFF00FF;
    for (bool textureMode : {true, false}) {
        SCOPED_TRACE(textureMode ? "texture mode" : "plain mode");
        ComPtr<IDirectDrawSurface7> target = MakeSurface(128, 128, kX8R8G8B8, textureMode);
        // This colour occurs nowhere in the bitmap, so any pixel still holding it was never
        // written.
        Fill(target.Get(), 0x123456);
        ASSERT_TRUE(TransferBitmapToSurface(textureMode, DD.Get(), target.Get(), bmp.Handle(), 0));
        const std::vector<DWORD> px = Pixels(target.Get());
        // This must stop the test on a short result, since the lookups below index the vector
        // unchecked.
        ASSERT_EQ(px.size(), 128u * 128u);
        const auto at = [&](int x, int y) {
            // The top byte of X8R8G8B8 carries no colour, so it is masked off before comparing.
            return px[static_cast<size_t>(y) * 128 + x] & 0xFFFFFF;
        };
        EXPECT_EQ(at(0, 0), 0xFF0000u);
        // Quadrant borders fall at 64 on both axes, so 32 and 96 lie mid-quadrant, well away from
        // any blending or rounding at the edges.
        EXPECT_EQ(at(32, 32), 0xFF0000u);
        EXPECT_EQ(at(96, 32), 0x00FF00u);
        EXPECT_EQ(at(127, 0), 0x00FF00u);
        EXPECT_EQ(at(32, 96), 0x0000FFu);
        EXPECT_EQ(at(0, 127), 0x0000FFu);
        EXPECT_EQ(at(96, 96), 0xFFFFFFu);
        EXPECT_EQ(at(127, 127), 0xFF00FFu);
        int unfilled = 0;
        for (DWORD p : px) {
            unfilled += (p & 0xFFFFFF) == 0x123456;
        }
        EXPECT_EQ(unfilled, 0);
    }
}

TEST_F(TransferTest, TransparentWhiteIsExactAfterTheConversion) {
    // White; a blue of 248 that truncates to white in 5 bits; an off-white of
    // 247 that does not; black; red.
    TBitmap bmp;
    RowBitmap(bmp, {0xFFFFFF, 0xFFFFF8, 0xFFFFF7, 0x000000, 0xFF0000});
    ComPtr<IDirectDrawSurface7> target = MakeSurface(5, 1, kA1R5G5B5);
    ASSERT_TRUE(
        TransferBitmapToSurface(true, DD.Get(), target.Get(), bmp.Handle(), d3dTRANSPARENTWHITE));
    const std::vector<DWORD> px = Pixels(target.Get());
    ASSERT_EQ(px.size(), 5u);
    // Keyed pixels lose the alpha bit and all others gain it. Blue 248 >> 3 is 31, the same as
    // full white, so the second pixel is keyed too.
    EXPECT_EQ(px[0], 0x7FFFu);
    EXPECT_EQ(px[1], 0x7FFFu);
    // 247 >> 3 is 30, giving 0x7FFE, and the alpha bit makes it 0xFFFE. Comparing with white after
    // conversion is what separates it from its neighbour.
    EXPECT_EQ(px[2], 0xFFFEu) << "off-white stays opaque";
    EXPECT_EQ(px[3], 0x8000u);
    EXPECT_EQ(px[4], 0xFC00u);
}

TEST_F(TransferTest, TransparencyKeyByTargetFormatAndOptions) {
    struct Case {
        const char* Name;
        DDPIXELFORMAT PF;
        Td3dTextr Flags;
        std::vector<DWORD> Want;  // black, white, red
    };
    // With both options set, white wins and black turns opaque. With none, the alpha bit stays 0
    // as the copy left it. A format without an alpha mask ignores the option, and the transfer
    // still succeeds.
    const Case cases[] = {
        {"both options, 32-bit alpha: white is the key",
         kA8R8G8B8,
         d3dTRANSPARENTWHITE | d3dTRANSPARENTBLACK,
         {0xFF000000, 0x00FFFFFF, 0xFFFF0000}},
        {"black only, 16-bit alpha", kA1R5G5B5, d3dTRANSPARENTBLACK, {0x0000, 0xFFFF, 0xFC00}},
        {"no option: alpha as copied", kA1R5G5B5, 0, {0x0000, 0x7FFF, 0x7C00}},
        {"no alpha mask: nothing to key", kR5G6B5, d3dTRANSPARENTWHITE, {0x0000, 0xFFFF, 0xF800}},
    };
    TBitmap bmp;
    RowBitmap(bmp, {0x000000, 0xFFFFFF, 0xFF0000});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ComPtr<IDirectDrawSurface7> target = MakeSurface(3, 1, c.PF);
        ASSERT_TRUE(TransferBitmapToSurface(true, DD.Get(), target.Get(), bmp.Handle(), c.Flags));
        EXPECT_EQ(Pixels(target.Get()), c.Want);
    }
}

TEST_F(TransferTest, PalettisedTargetWithBothOptionsTreatsBlackAsTransparent) {
    TBitmap bmp;
    // RGBQUAD stores blue first, so {0, 0, 255, 0} is red, as the peRed check below confirms.
    const std::vector<RGBQUAD> table = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 255, 0}};
    bmp.SetImage(3, 1, 8, {}, table, {0, 1, 2});
    ComPtr<IDirectDrawSurface7> target = MakeSurface(3, 1, kPal8);
    ASSERT_TRUE(TransferBitmapToSurface(true, DD.Get(), target.Get(), bmp.Handle(),
                                        d3dTRANSPARENTWHITE | d3dTRANSPARENTBLACK));
    ComPtr<IDirectDrawPalette> palette;
    ASSERT_EQ(target->GetPalette(palette.ReleaseAndGetAddressOf()), DD_OK);
    PALETTEENTRY e[256];
    ASSERT_EQ(palette->GetEntries(0, 0, 256, e), DD_OK);
    // For palettes the choice is reversed from the direct-colour case: black becomes transparent
    // and white stays opaque. The alpha is held in peFlags, 0 or 0xFF.
    EXPECT_EQ(e[0].peFlags, 0) << "black";
    EXPECT_EQ(e[1].peFlags, 0xFF) << "white";
    EXPECT_EQ(e[2].peRed, 255);
    EXPECT_EQ(e[2].peFlags, 0xFF);
    // Entries past the bitmap's table are cleared.
    EXPECT_EQ(e[3].peRed | e[3].peGreen | e[3].peBlue | e[3].peFlags, 0);
    // The four fields are ORed, so the result is 0 only if each of them is 0.
    EXPECT_EQ(e[255].peRed | e[255].peGreen | e[255].peBlue | e[255].peFlags, 0);
    DWORD caps = 0;
    ASSERT_EQ(palette->GetCaps(&caps), DD_OK);
    // Without this capability the peFlags values would not be taken as alpha.
    EXPECT_NE(caps & DDPCAPS_ALPHA, 0u);
    // Keying changes only the palette; the pixel indices arrive as they were in the bitmap.
    EXPECT_EQ(Pixels(target.Get()), (std::vector<DWORD>{0, 1, 2}));
}

TEST_F(TransferTest, BitmapTransferReportsEveryFailure) {
    // Each named call fails once; the first call of that name in the transfer
    // is the one that matters (the lock is the alpha pass's).
    for (const char* method : {"CreateSurface", "GetDC", "Blt", "Lock"}) {
        SCOPED_TRACE(method);
        TBitmap bmp;
        RowBitmap(bmp, {0xFFFFFF, 0x000000});
        ComPtr<IDirectDrawSurface7> target = MakeSurface(2, 1, kA1R5G5B5);
        // Armed only after the target exists; otherwise the CreateSurface failure would hit the
        // test's own setup call.
        ddraw_testing::FailCall(method, DDERR_GENERIC);
        EXPECT_FALSE(TransferBitmapToSurface(true, DD.Get(), target.Get(), bmp.Handle(),
                                             d3dTRANSPARENTWHITE));
        // Clears the armed failure before the next round creates its surface.
        ddraw_testing::Reset();
    }
    TBitmap empty;
    ComPtr<IDirectDrawSurface7> target = MakeSurface(2, 1, kA1R5G5B5);
    // A bitmap that was never sized and a null handle must both be reported as false.
    EXPECT_FALSE(TransferBitmapToSurface(true, DD.Get(), target.Get(), empty.Handle(), 0));
    EXPECT_FALSE(TransferBitmapToSurface(true, DD.Get(), target.Get(), nullptr, 0));
}

// ---- TransferRGBAToSurface --------------------------------------------------------------

TRGBAImage OnePixel(uint32_t rgba) {
    TRGBAImage img;
    img.Width = 1;
    img.Height = 1;
    img.Bits = 32;
    img.PixelData = {rgba};
    return img;
}

TEST_F(TransferTest, RGBAChannelsKeepTheirTopBits) {
    struct Case {
        const char* Name;
        DDPIXELFORMAT PF;
        uint32_t Pixel;
        DWORD Want;
    };
    // Each channel is cut, not rounded: 0x80 >> 3 is 16, 0x40 >> 3 is 8, and six-bit green gives
    // 0x80 >> 2 = 32. One-bit alpha keeps the top bit, so C0 sets it and 7F does not.
    const Case cases[] = {
        {"A1R5G5B5", kA1R5G5B5, 0xFF8040C0, (31u << 10) | (16u << 5) | 8u | 0x8000u},
        {"A1R5G5B5 alpha below half", kA1R5G5B5, 0xFF80407F, (31u << 10) | (16u << 5) | 8u},
        {"A8R8G8B8", kA8R8G8B8, 0xFF8040C0, 0xC0FF8040},
        {"X8R8G8B8 drops alpha", kX8R8G8B8, 0xFF8040C0, 0x00FF8040},
        {"R5G6B5", kR5G6B5, 0xFF8040C0, (31u << 11) | (32u << 5) | 8u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ComPtr<IDirectDrawSurface7> target = MakeSurface(2, 2, c.PF);
        ASSERT_TRUE(TransferRGBAToSurface(DD.Get(), target.Get(), OnePixel(c.Pixel), 0));
        // One pixel stretched over the whole target.
        EXPECT_EQ(Pixels(target.Get()), std::vector<DWORD>(4, c.Want));
    }
}

TEST_F(TransferTest, RGBARefusesTargetsItCannotWriteAndReportsFailures) {
    const DDPIXELFORMAT refused[] = {
        PixelFormat(DDPF_RGB, 8, 0xE0, 0x1C, 0x03, 0),
        PixelFormat(DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0),
        kPal8,
    };
    for (const DDPIXELFORMAT& pf : refused) {
        SCOPED_TRACE(pf.dwRGBBitCount);
        ComPtr<IDirectDrawSurface7> target = MakeSurface(2, 2, pf);
        Fill(target.Get(), 0x5A);
        // The snapshot is taken after the fill, so the later compare shows that a refused target
        // keeps its pixels, whatever its pixel size.
        const std::vector<DWORD> before = Pixels(target.Get());
        EXPECT_FALSE(TransferRGBAToSurface(DD.Get(), target.Get(), OnePixel(0xFFFFFFFF), 0));
        EXPECT_EQ(Pixels(target.Get()), before) << "target written";
    }

    ComPtr<IDirectDrawSurface7> target = MakeSurface(2, 2, kA1R5G5B5);
    // The target has a supported format, so only the armed call can cause the false result. One
    // target serves all three rounds, since it is made before anything is armed.
    for (const char* method : {"CreateSurface", "Lock", "Blt"}) {
        SCOPED_TRACE(method);
        ddraw_testing::FailCall(method, DDERR_GENERIC);
        EXPECT_FALSE(TransferRGBAToSurface(DD.Get(), target.Get(), OnePixel(0xFFFFFFFF), 0));
        ddraw_testing::Reset();
    }
    TRGBAImage shortData = OnePixel(0xFFFFFFFF);
    // The image now claims two pixels but holds one. The transfer must compare size with data
    // before copying, or it would read past the array.
    shortData.Width = 2;
    EXPECT_FALSE(TransferRGBAToSurface(DD.Get(), target.Get(), shortData, 0));
    EXPECT_FALSE(TransferRGBAToSurface(DD.Get(), target.Get(), TRGBAImage{}, 0));
}

}  // namespace
