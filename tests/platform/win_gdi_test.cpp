// GDI: bitmap copies into every surface format, bitmap records and colour
// tables, text on surfaces and bitmaps, stale handles, and the canvas over a DC.
//
// The text golden image is rewritten by tools/regenerate_golden.sh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/vcl/graphics.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/gdi.h"
#include "tests/support/golden_image.h"
#include "tests/support/pixel_formats.h"

namespace {

using namespace test_support;

std::string Image(const std::string& name) {
    return std::string(VELMORA_TESTDATA) + "/images/" + name;
}

// Pixel bytes start at 0 and the bytes around them at this value, so a stray write shows unless it
// happens to write 0xAB itself.
constexpr uint8_t kGuard = 0xAB;

// Surface memory with guard bytes after every row and after the last one.
struct Surface {
    // The palette array is handed on by pointer, so the caller keeps it alive as long as the
    // surface. A Surface must not be copied: both copies would delete the same DC, and the copied
    // target would still point into the first one's memory.
    Surface(int w, int h, const DDPIXELFORMAT& format, const PALETTEENTRY* palette = nullptr) {
        bytes = static_cast<int>(format.dwRGBBitCount / 8);
        target.width = w;
        target.height = h;
        // Eight guard bytes follow the pixels of each row, so the pitch differs from the row
        // width. A copy that ignores the pitch lands in the guards.
        target.pitch = w * bytes + 8;
        target.format = format;
        target.palette = palette;
        // The whole block starts as guard bytes, and the loop below then clears just the pixels. A
        // 4 x 1 surface of 32 bits has a pitch of 24 and 40 bytes in all: 16 for pixels, 8 after
        // the row and 16 at the end.
        memory.assign(static_cast<size_t>(target.pitch) * h + 16, kGuard);
        for (int y = 0; y < h; ++y) {
            std::fill_n(memory.begin() + static_cast<ptrdiff_t>(y) * target.pitch, w * bytes, 0);
        }
        // The address is taken after assign(), which allocates the block. Resizing memory later
        // would leave the DC drawing into freed storage.
        target.bits = memory.data();
        dc = CreateSurfaceDC(target);
    }
    // The body runs before the members are destroyed, so the DC is gone before its pixel memory
    // is.
    ~Surface() { DeleteSurfaceDC(dc); }
    // Reads the stored pixel without going through GDI, lowest byte first, so the result lines up
    // with the format's bit masks. The bytes BE F7 of a 16-bit pixel give 0xF7BE. The coordinates
    // are not checked.
    uint32_t Raw(int x, int y) const {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= uint32_t{memory[static_cast<size_t>(y) * target.pitch + x * bytes + i]} << (8 * i);
        }
        return v;
    }
    // Checks the padding after every row, the last included, and then the tail that begins at
    // pitch * height.
    bool GuardsIntact() const {
        for (int y = 0; y < target.height; ++y) {
            for (int i = target.width * bytes; i < target.pitch; ++i) {
                if (memory[static_cast<size_t>(y) * target.pitch + i] != kGuard) {
                    return false;
                }
            }
        }
        for (size_t i = static_cast<size_t>(target.pitch) * target.height; i < memory.size(); ++i) {
            if (memory[i] != kGuard) {
                return false;
            }
        }
        return true;
    }
    int bytes = 0;
    std::vector<uint8_t> memory;
    base_pixels::PixelBuffer target;
    HDC dc = nullptr;
};

// A memory DC holding a bitmap, as the transfer into a surface makes one.
struct MemoryDC {
    // The bitmap has to outlive this object, because the DC draws on it by handle. Declaring the
    // bitmap first gives that order, as locals are destroyed in reverse.
    explicit MemoryDC(TBitmap& bitmap) : dc(CreateCompatibleDC(nullptr)) {
        old = SelectObject(dc, bitmap.Handle());
    }
    ~MemoryDC() {
        // The previous bitmap goes back in before the DC is deleted, so the caller's bitmap is no
        // longer selected anywhere through this DC.
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    HDC dc = nullptr;
    HGDIOBJ old = nullptr;
};

// A negative height asks for the character height, a positive one for the height of the whole
// cell. The caller owns the font and deletes it.
HFONT Verdana(int height) {
    return CreateFont(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "verdana");
}

// The box that holds every pixel differing from black, or an empty box.
RECT InkBox(const Surface& s) {
    // The box starts inside out, with left at the width and right at 0, so a black surface returns
    // left > right. Right and bottom are exclusive: one lit pixel at (3, 2) gives {3, 2, 4, 3}.
    RECT box{s.target.width, s.target.height, 0, 0};
    for (int y = 0; y < s.target.height; ++y) {
        for (int x = 0; x < s.target.width; ++x) {
            // The mask drops the alpha or unused byte of 32-bit formats and leaves smaller pixels
            // whole. On an 8-bit surface the test is for an index other than 0, not for a colour.
            if ((s.Raw(x, y) & 0xFFFFFF) != 0) {
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1);
                box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
        }
    }
    return box;
}

TEST(GdiTest, BitBltKeepsTheTopBitsOfEachChannel) {
    TBitmap bitmap;
    bitmap.SetImage(4, 1, 24, {0xFFFFFF, 0xF7F7F7, 0x000000, 0x123456});
    PALETTEENTRY palette[256] = {};
    palette[1] = PALETTEENTRY{0xFF, 0xFF, 0xFF, 0};
    // 0xF7 is 7 away from this entry's 0xF0 and 8 away from entry 1's 0xFF, so 0xF7F7F7 must
    // choose entry 2. Black fits entry 0 and every entry from 4 up equally well, and the lowest
    // index is expected.
    palette[2] = PALETTEENTRY{0xF0, 0xF0, 0xF0, 0};
    palette[3] = PALETTEENTRY{0x10, 0x30, 0x50, 0};
    struct Case {
        const char* name;
        DDPIXELFORMAT format;
        std::vector<uint32_t> want;
    };
    // The last pixel, 0x123456, shows the channels apart: 0x12 >> 3 is 2, 0x56 >> 3 is 0xA, and
    // 0x34 becomes 0xD in six bits (>> 2) but 6 in five bits (>> 3).
    const Case cases[] = {
        // 0xF7 in 5 bits is 0x1E, in 6 bits 0x3D. A source without alpha gives alpha 0.
        {"R5G6B5", kR5G6B5, {0xFFFF, 0xF7BE, 0, (2u << 11) | (0xDu << 5) | 0xA}},
        {"A1R5G5B5", kA1R5G5B5, {0x7FFF, 0x7BDE, 0, (2u << 10) | (6u << 5) | 0xA}},
        {"R8G8B8", kR8G8B8, {0xFFFFFF, 0xF7F7F7, 0, 0x123456}},
        {"X8R8G8B8", kX8R8G8B8, {0xFFFFFF, 0xF7F7F7, 0, 0x123456}},
        {"A8R8G8B8", kA8R8G8B8, {0xFFFFFF, 0xF7F7F7, 0, 0x123456}},
        // Nearest palette entries.
        {"8-bit", kPal8, {1, 2, 0, 3}},
    };
    MemoryDC memory(bitmap);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface s(4, 1, c.format, palette);
        ASSERT_NE(s.dc, nullptr);
        EXPECT_EQ(GetDeviceCaps(s.dc, BITSPIXEL), static_cast<int>(c.format.dwRGBBitCount));
        ASSERT_TRUE(BitBlt(s.dc, 0, 0, 4, 1, memory.dc, 0, 0, SRCCOPY));
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(s.Raw(x, 0), c.want[x]) << "x " << x;
        }
        // Reading back widens again: all-ones stays white.
        EXPECT_EQ(GetPixel(s.dc, 0, 0), 0xFFFFFFu);
        EXPECT_TRUE(s.GuardsIntact());
    }
}

TEST(GdiTest, BitBltOfAPalettisedBitmapCopiesIndicesOrColours) {
    TBitmap bitmap;
    bitmap.LoadFromFile(Image("faerie2.bmp"));
    // Indices() is read for every pixel below, so a picture of another depth has to stop the test
    // here.
    ASSERT_EQ(bitmap.BitsPerPixel(), 8);
    const int w = bitmap.Width(), h = bitmap.Height();
    MemoryDC memory(bitmap);

    // Into 8 bits the indices come over whatever the surface's palette says.
    PALETTEENTRY grey[256] = {};
    // With a grey ramp, a copy that matched colours would store grey levels instead of the
    // bitmap's own indices, and the comparison below would catch it.
    for (int i = 0; i < 256; ++i) {
        grey[i] = PALETTEENTRY{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    }
    Surface indexed(w, h, kPal8, grey);
    ASSERT_TRUE(BitBlt(indexed.dc, 0, 0, w, h, memory.dc, 0, 0, SRCCOPY));
    Surface rgb(w, h, kX8R8G8B8);
    ASSERT_TRUE(BitBlt(rgb.dc, 0, 0, w, h, memory.dc, 0, 0, SRCCOPY));
    Surface r565(w, h, kR5G6B5);
    ASSERT_TRUE(BitBlt(r565.dc, 0, 0, w, h, memory.dc, 0, 0, SRCCOPY));
    // Mismatches are counted instead of checked one by one: 220 x 193 pixels with three checks
    // each could otherwise print over a hundred thousand failures.
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const uint32_t p = bitmap.Pixels()[i];
            // Each shift brings the top bits of a channel down to bit 0: red from bits 16 to 23,
            // green from 8 to 15, blue from 0 to 7. 0xF7F7F7 gives 0x1E, 0x3D and 0x1E, packed as
            // 0xF7BE.
            const uint32_t want565 =
                (((p >> 19) & 0x1F) << 11) | (((p >> 10) & 0x3F) << 5) | ((p >> 3) & 0x1F);
            wrong += indexed.Raw(x, y) != bitmap.Indices()[i];
            // Only the bitmap's pixel is masked. The surface value is compared whole, so the
            // unused top byte must have been written as 0 or left at 0.
            wrong += rgb.Raw(x, y) != (p & 0xFFFFFF);
            wrong += r565.Raw(x, y) != want565;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(indexed.GuardsIntact() && rgb.GuardsIntact() && r565.GuardsIntact());
}

TEST(GdiTest, BitBltClipsCarriesAlphaAndCopiesBetweenSurfaces) {
    TBitmap bitmap;
    // Pixels run row by row from the top: the half-transparent red is at (0, 0), green at (1, 0),
    // blue at (0, 1) and the pixel with alpha 0 at (1, 1).
    bitmap.SetImage(2, 2, 32, {0x80FF0000, 0x4000FF00, 0xFF0000FF, 0x00FFFFFF});
    MemoryDC memory(bitmap);

    Surface a(3, 3, kA8R8G8B8);
    // Only the bitmap's top-left pixel lands, at the surface's bottom-right corner;
    // a negative source corner moves the destination with it.
    ASSERT_TRUE(BitBlt(a.dc, 2, 2, 2, 2, memory.dc, 0, 0, SRCCOPY));
    // Of the 2 x 2 source square starting at (-1, -1) only (0, 0) exists, and it belongs one step
    // right and down, at (1, 1). The other three destination pixels stay untouched, which the
    // checks of (0, 0) and (1, 0) rely on.
    ASSERT_TRUE(BitBlt(a.dc, 0, 0, 2, 2, memory.dc, -1, -1, SRCCOPY));
    EXPECT_EQ(a.Raw(2, 2), 0x80FF0000u);
    EXPECT_EQ(a.Raw(1, 1), 0x80FF0000u);
    EXPECT_EQ(a.Raw(0, 0), 0u);
    EXPECT_EQ(a.Raw(1, 0), 0u);
    EXPECT_TRUE(a.GuardsIntact());
    // Nothing left after clipping still counts as success, unlike the negative width and the other
    // raster operation below, which are refused.
    EXPECT_TRUE(BitBlt(a.dc, 5, 5, 2, 2, memory.dc, 0, 0, SRCCOPY));  // wholly outside
    EXPECT_FALSE(BitBlt(a.dc, 0, 0, -1, 2, memory.dc, 0, 0, SRCCOPY));
    EXPECT_FALSE(BitBlt(a.dc, 0, 0, 1, 1, memory.dc, 0, 0, 0x00EE0086));  // SRCPAINT

    // Alpha 0x80 into one bit is set; surface to surface; surface to a memory DC.
    Surface b(3, 3, kA1R5G5B5);
    ASSERT_TRUE(BitBlt(b.dc, 0, 0, 3, 3, a.dc, 0, 0, SRCCOPY));
    // The alpha bit gives 0x8000 and full red 0x1F << 10 gives 0x7C00, together 0xFC00.
    EXPECT_EQ(b.Raw(1, 1), 0xFC00u);
    EXPECT_EQ(b.Raw(0, 0), 0u);
    TBitmap back;
    back.SetSize(3, 3);
    MemoryDC backDC(back);
    ASSERT_TRUE(BitBlt(backDC.dc, 0, 0, 3, 3, b.dc, 0, 0, SRCCOPY));
    // Index 4 is (1, 1) in a bitmap 3 pixels wide: 1 * 3 + 1.
    EXPECT_EQ(back.Pixels()[4], 0xFF0000u);  // a 24-bit bitmap keeps no alpha

    // Overlapping copy within one surface reads before it writes.
    Surface row(4, 1, kX8R8G8B8);
    for (int x = 0; x < 4; ++x) {
        // A COLORREF holds red in its low byte while the surface holds it in bits 16 to 23, so the
        // row reads 0x010000 to 0x040000.
        SetPixel(row.dc, x, 0, static_cast<COLORREF>(x + 1));
    }
    // The row 1, 2, 3, 4 must become 1, 1, 2, 3. Copying in place from left to right would spread
    // the first pixel and leave 1 at x = 3.
    ASSERT_TRUE(BitBlt(row.dc, 1, 0, 3, 1, row.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(row.Raw(1, 0), 0x010000u);
    EXPECT_EQ(row.Raw(3, 0), 0x030000u);
}

TEST(GdiTest, BitmapRecordAndColourTable) {
    TBitmap faerie;
    faerie.LoadFromFile(Image("faerie2.bmp"));
    BITMAP bm;
    ASSERT_EQ(GetObject(faerie.Handle(), sizeof(BITMAP), &bm), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(bm.bmType, 0);
    EXPECT_EQ(bm.bmWidth, 220);
    EXPECT_EQ(bm.bmHeight, 193);
    EXPECT_EQ(bm.bmBitsPixel, 8);
    EXPECT_EQ(bm.bmPlanes, 1);
    // 220 one-byte pixels already end on a four-byte boundary, so the row needs no padding.
    EXPECT_EQ(bm.bmWidthBytes, 220);
    // The record points at the bitmap's own index storage, not at a copy.
    EXPECT_EQ(bm.bmBits, faerie.Indices().data());
    // A buffer one byte short gets 0, while a null buffer on the next line asks for the size
    // needed.
    EXPECT_EQ(GetObject(faerie.Handle(), sizeof(BITMAP) - 1, &bm), 0);
    EXPECT_EQ(GetObject(faerie.Handle(), 0, nullptr), static_cast<int>(sizeof(BITMAP)));

    TBitmap plain;
    plain.SetSize(5, 3);
    ASSERT_NE(GetObject(plain.Handle(), sizeof(BITMAP), &bm), 0);
    EXPECT_EQ(bm.bmBitsPixel, 24);
    EXPECT_EQ(bm.bmWidth, 5);

    MemoryDC memory(faerie);
    std::vector<RGBQUAD> table(300);
    EXPECT_EQ(GetDIBColorTable(memory.dc, 0, 256, table.data()), 256u);
    EXPECT_EQ(table[17].rgbRed, faerie.ColorTable()[17].rgbRed);
    EXPECT_EQ(table[255].rgbBlue, faerie.ColorTable()[255].rgbBlue);
    // The table ends at 256, so 100 entries from 250 on yield 256 - 250 = 6. They are written from
    // the start of the output, which is why table[0] is compared with colour 250.
    EXPECT_EQ(GetDIBColorTable(memory.dc, 250, 100, table.data()), 6u);
    EXPECT_EQ(table[0].rgbGreen, faerie.ColorTable()[250].rgbGreen);
    EXPECT_EQ(GetDIBColorTable(memory.dc, 256, 1, table.data()), 0u);
    MemoryDC plainDC(plain);
    // A 24-bit bitmap has no colour table, so no entries come back.
    EXPECT_EQ(GetDIBColorTable(plainDC.dc, 0, 256, table.data()), 0u);
    EXPECT_EQ(GetDeviceCaps(memory.dc, BITSPIXEL), 8);
    EXPECT_EQ(GetDeviceCaps(memory.dc, LOGPIXELSY), 96);
}

TEST(GdiTest, TextLandsInItsMeasuredBoxInItsColour) {
    Surface s(200, 40, kX8R8G8B8);
    const HFONT font = Verdana(-13);
    ASSERT_NE(font, nullptr);
    const HGDIOBJ oldFont = SelectObject(s.dc, font);
    ASSERT_NE(oldFont, nullptr);
    SetTextColor(s.dc, 0x0000FF);  // red
    SetBkMode(s.dc, TRANSPARENT);
    const std::string text = "Velmora 42";
    SIZE extent;
    ASSERT_TRUE(GetTextExtentPoint32(s.dc, text.data(), static_cast<int>(text.size()), &extent));
    EXPECT_GE(extent.cy, 13);
    EXPECT_LT(extent.cy, 24);
    SIZE longer;
    ASSERT_TRUE(GetTextExtentPoint32(s.dc, (text + text).data(), static_cast<int>(text.size() * 2),
                                     &longer));
    // The doubled text has to be clearly wider, by more than half, but exactly twice the width is
    // not required. The height comes from the font and must not change with the length.
    EXPECT_GT(longer.cx, extent.cx + extent.cx / 2);
    EXPECT_EQ(longer.cy, extent.cy);

    ASSERT_TRUE(TextOut(s.dc, 30, 10, text.data(), static_cast<int>(text.size())));
    const RECT ink = InkBox(s);
    // The point given to TextOut is the top-left corner of the measured box, not the baseline, so
    // all ink lies right of and below it.
    EXPECT_GE(ink.left, 30);
    EXPECT_GE(ink.top, 10);
    EXPECT_LE(ink.right, 30 + extent.cx);
    EXPECT_LE(ink.bottom, 10 + extent.cy);
    EXPECT_GT(ink.right - ink.left, extent.cx / 2);
    int solid = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 200; ++x) {
            const uint32_t p = s.Raw(x, y);
            // Smoothed edges over black may be darker red but must not bring in green or blue. The
            // count below asks for some pixels at full strength too, so text made of faint edges
            // alone fails.
            ASSERT_EQ(p & 0x00FFFF, 0u) << "not red at " << x << "," << y;
            solid += (p >> 16) == 0xFF;
        }
    }
    EXPECT_GT(solid, 20);

    // Opaque: the whole box takes the background first; outside it nothing changes.
    Surface o(200, 40, kX8R8G8B8);
    SelectObject(o.dc, font);
    SetTextColor(o.dc, 0x0000FF);
    SetBkColor(o.dc, 0xFF0000);  // blue
    EXPECT_EQ(GetBkMode(o.dc), OPAQUE);
    ASSERT_TRUE(TextOut(o.dc, 30, 10, text.data(), static_cast<int>(text.size())));
    EXPECT_EQ(o.Raw(30, 10), 0x0000FFu);
    // The box is half open: it covers x from 30 to 30 + cx - 1 and y from 10 to 10 + cy - 1. This
    // is its last pixel, and the lines below test the first ones outside it.
    EXPECT_EQ(o.Raw(30 + extent.cx - 1, 10 + extent.cy - 1), 0x0000FFu);
    EXPECT_EQ(o.Raw(29, 10), 0u);
    EXPECT_EQ(o.Raw(30 + extent.cx, 10), 0u);
    EXPECT_EQ(o.Raw(30, 10 + extent.cy), 0u);
    // The blue background also differs from black, so this measures the filled box rather than the
    // glyphs.
    const RECT box = InkBox(o);
    EXPECT_EQ(box.left, 30);
    EXPECT_EQ(box.right, 30 + extent.cx);

    // Text running off the surface is clipped, on a 16-bit and an 8-bit target too.
    PALETTEENTRY palette[256] = {};
    // Index 7 is the only entry that is not black, so red text on the 8-bit surface shows up as a
    // nonzero index, which is what InkBox looks for.
    palette[7] = PALETTEENTRY{0xFF, 0, 0, 0};
    for (const DDPIXELFORMAT& f : {kR5G6B5, kPal8}) {
        Surface small(20, 8, f, palette);
        SelectObject(small.dc, font);
        SetTextColor(small.dc, 0x0000FF);
        SetBkMode(small.dc, TRANSPARENT);
        // The text is at least 13 pixels high, so starting at -4 it crosses both the top and the
        // bottom of the 8 rows, and at -5 it crosses the left edge.
        ASSERT_TRUE(TextOut(small.dc, -5, -4, text.data(), static_cast<int>(text.size())));
        EXPECT_TRUE(small.GuardsIntact());
        const RECT b = InkBox(small);
        // An untouched surface would give left = 20 and right = 0, so this proves that something
        // was drawn.
        EXPECT_LT(b.left, b.right);
    }

    SelectObject(s.dc, oldFont);
    // Only s got its old font back. The delete is expected to succeed although o still has the
    // font selected, and the second call must recognise the handle as spent.
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_FALSE(DeleteObject(font));
}

TEST(GdiTest, FillsPixelsAndStockObjects) {
    Surface s(4, 4, kA8R8G8B8);
    s.memory[0 + 3] = 0x7F;  // alpha of (0, 0): drawing keeps it
    const HBRUSH green = CreateSolidBrush(0x00FF00);
    // Clipping leaves pixels 0 and 1 in both directions. Right and bottom are exclusive, so (2, 2)
    // must stay 0.
    const RECT r{-2, -2, 2, 2};
    EXPECT_EQ(FillRect(s.dc, &r, green), 1);
    EXPECT_EQ(s.Raw(0, 0), 0x7F00FF00u);
    EXPECT_EQ(s.Raw(1, 1), 0x0000FF00u);
    EXPECT_EQ(s.Raw(2, 2), 0u);
    // A null brush paints nothing and still reports success, whereas a null handle is an error and
    // returns 0.
    EXPECT_EQ(FillRect(s.dc, &r, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))), 1);
    EXPECT_EQ(FillRect(s.dc, &r, nullptr), 0);
    // As a COLORREF, 0x336699 is blue 0x33, green 0x66 and red 0x99, so the surface stores it as
    // 0x996633.
    EXPECT_EQ(SetPixel(s.dc, 3, 3, 0x336699), 0x336699u);
    EXPECT_EQ(GetPixel(s.dc, 3, 3), 0x336699u);
    EXPECT_EQ(s.Raw(3, 3), 0x996633u);
    // Each point lies one step beyond a different edge: right, bottom, left and top.
    for (auto [x, y] : {std::pair{4, 0}, {0, 4}, {-1, 0}, {0, -1}}) {
        EXPECT_EQ(GetPixel(s.dc, x, y), CLR_INVALID);
        EXPECT_EQ(SetPixel(s.dc, x, y, 0), CLR_INVALID);
    }
    EXPECT_TRUE(s.GuardsIntact());
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));  // stock: stays
    EXPECT_EQ(FillRect(s.dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 1);
    // Painting with the stock brush after its "deletion" shows that it still works. Alpha stays 0
    // here, since filling leaves that byte alone.
    EXPECT_EQ(s.Raw(1, 1), 0xFFFFFFu);
    EXPECT_TRUE(DeleteObject(green));

    // A memory DC starts with its 1 x 1 stock bitmap: nothing to draw on.
    const HDC m = CreateCompatibleDC(nullptr);
    EXPECT_EQ(GetPixel(m, 0, 0), CLR_INVALID);
    EXPECT_NE(GetCurrentObject(m, OBJ_BITMAP), nullptr);
    BITMAP bm;
    EXPECT_EQ(GetObject(GetCurrentObject(m, OBJ_BITMAP), sizeof bm, &bm),
              static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(GetDeviceCaps(m, BITSPIXEL), 32);
    EXPECT_TRUE(DeleteDC(m));
}

TEST(GdiTest, StaleAndUnknownHandlesFailCleanly) {
    const HDC dead = CreateCompatibleDC(nullptr);
    ASSERT_NE(dead, nullptr);
    ASSERT_TRUE(DeleteDC(dead));
    // No call returned this value, so a handle has to be looked up before use; following it as a
    // pointer would read an arbitrary address.
    const HDC unknown = reinterpret_cast<HDC>(uintptr_t{0x1234});
    TBitmap bitmap;
    bitmap.SetSize(2, 2);
    SIZE size;
    // Every call has to refuse all three kinds of bad handle, each with its own failure value:
    // false, nullptr, CLR_INVALID or 0.
    for (HDC dc : {dead, unknown, static_cast<HDC>(nullptr)}) {
        EXPECT_FALSE(GdiIsDC(dc));
        EXPECT_FALSE(DeleteDC(dc));
        EXPECT_EQ(SelectObject(dc, bitmap.Handle()), nullptr);
        EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
        EXPECT_EQ(SetPixel(dc, 0, 0, 0), CLR_INVALID);
        EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, dc, 0, 0, SRCCOPY));
        EXPECT_FALSE(TextOut(dc, 0, 0, "x", 1));
        EXPECT_FALSE(GetTextExtentPoint32(dc, "x", 1, &size));
        EXPECT_EQ(SetBkMode(dc, TRANSPARENT), 0);
        EXPECT_EQ(SetTextColor(dc, 0), CLR_INVALID);
        EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 0);
        // The DC must be refused before the null output buffer is touched.
        EXPECT_EQ(GetDIBColorTable(dc, 0, 1, nullptr), 0u);
        // Null is a valid argument here and asks for a fresh memory DC, so the null round uses the
        // unknown handle instead.
        EXPECT_EQ(CreateCompatibleDC(dc == nullptr ? unknown : dc), nullptr);
        RECT r{0, 0, 1, 1};
        EXPECT_EQ(FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0);
    }

    // A bitmap destroyed while selected leaves a DC that draws nothing.
    const HDC m = CreateCompatibleDC(nullptr);
    {
        TBitmap gone;
        gone.SetSize(4, 4);
        SelectObject(m, gone.Handle());
        // Reading black first shows that the DC worked while the bitmap lived. The end of this
        // block destroys the bitmap with its handle still selected.
        EXPECT_EQ(GetPixel(m, 0, 0), 0u);
    }
    EXPECT_EQ(GetPixel(m, 0, 0), CLR_INVALID);
    EXPECT_EQ(GdiSelectedBitmap(m), nullptr);
    DeleteDC(m);

    // Surface DCs: refused targets, no bitmaps selected, not ended by DeleteDC.
    std::vector<uint8_t> memory(64);
    base_pixels::PixelBuffer t;
    t.bits = memory.data();
    t.width = 4;
    t.height = 4;
    t.pitch = 8;
    t.format = kX8R8G8B8;
    EXPECT_EQ(CreateSurfaceDC(t), nullptr);  // pitch below 4 x 4 bytes
    // Four pixels of 12 bits need 6 bytes and fit the pitch of 8, so it is the format alone that
    // is refused.
    t.format = PixelFormat(0x40, 12, 0xF00, 0xF0, 0xF, 0);
    EXPECT_EQ(CreateSurfaceDC(t), nullptr);
    // Four 16-bit pixels fill the pitch of 8 exactly, which is allowed. The null bits are then the
    // only reason for the next refusal, and restoring them makes the same target valid.
    t.format = kR5G6B5;
    t.bits = nullptr;
    EXPECT_EQ(CreateSurfaceDC(t), nullptr);
    t.bits = memory.data();
    const HDC s = CreateSurfaceDC(t);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SelectObject(s, bitmap.Handle()), nullptr);
    // DeleteDC refuses a surface DC and leaves it usable; only DeleteSurfaceDC ends it.
    EXPECT_FALSE(DeleteDC(s));
    EXPECT_TRUE(GdiIsDC(s));
    DeleteSurfaceDC(s);
    EXPECT_FALSE(GdiIsDC(s));
    EXPECT_EQ(GetPixel(s, 0, 0), CLR_INVALID);
}

// A canvas over a surface DC, as the surface wrapper makes one.
class SurfaceCanvas : public TCanvas {
  public:
    explicit SurfaceCanvas(Surface* surface) : FSurface(surface) {}
    // Counts how often the canvas asked for a handle, which shows when it reuses the one it has.
    int Created = 0;

  protected:
    // The canvas calls this when it needs a DC and has none. With no surface the handle stays
    // unset, and the drawing call then throws.
    void CreateHandle() override {
        ++Created;
        if (FSurface != nullptr) {
            SetHandle(FSurface->dc);
        }
    }

  private:
    Surface* FSurface;
};

TEST(GdiTest, BitmapCanvasDrawsThroughItsDC) {
    TBitmap bitmap;
    bitmap.SetSize(120, 30);
    TCanvas* canvas = bitmap.Canvas();
    EXPECT_EQ(canvas->Font->Name, "MS Sans Serif");
    EXPECT_EQ(canvas->Font->Height, -11);
    // 8 points at 96 dots per inch are 8 * 96 / 72 = 10.67 pixels, rounded to 11 and stored
    // negative as a character height. 10 points give 13.33, hence -13 below.
    EXPECT_EQ(canvas->Font->Size(), 8);
    canvas->Font->SetSize(10);
    EXPECT_EQ(canvas->Font->Height, -13);
    EXPECT_EQ(canvas->Pixel(120, 0), clInvalid);
    EXPECT_EQ(canvas->Pixel(0, -1), clInvalid);
    EXPECT_EQ(GdiSelectedBitmap(canvas->Handle()), &bitmap);

    canvas->Font->Name = "Verdana";
    canvas->Font->Color = clRed;
    canvas->Brush->Style = bsClear;
    canvas->TextOut(5, 5, "Lap 3");
    const TSize extent = canvas->TextExtent("Lap 3");
    EXPECT_EQ(canvas->TextWidth("Lap 3"), extent.cx);
    EXPECT_EQ(canvas->TextHeight("Lap 3"), extent.cy);
    int red = 0, other = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 120; ++x) {
            const TColor c = canvas->Pixel(x, y);
            if (c == clBlack) {
                continue;
            }
            const bool inside = x >= 5 && y >= 5 && x < 5 + extent.cx && y < 5 + extent.cy;
            // Only pure red inside the box adds to red. Darker edge pixels inside it count in
            // neither total, while any green, any blue or any ink outside the box adds to other.
            red += c == clRed && inside;
            other += GetGValue(c) != 0 || GetBValue(c) != 0 || !inside;
        }
    }
    EXPECT_GT(red, 10);
    EXPECT_EQ(other, 0);

    // A solid brush fills the text box; FillRect and Draw go through the same DC.
    canvas->Brush->Style = bsSolid;
    canvas->Brush->Color = clBlue;
    canvas->TextOut(60, 5, "1");
    EXPECT_EQ(canvas->Pixel(60, 5), clBlue);
    canvas->Brush->Color = clLime;
    // The right and bottom of the rectangle are exclusive, so (119, 29) is the last pixel it
    // fills.
    canvas->FillRect(TRect{0, 28, 120, 30});
    EXPECT_EQ(canvas->Pixel(119, 29), clLime);
    canvas->SetPixel(0, 0, clYellow);
    EXPECT_EQ(bitmap.Pixels()[0], 0xFFFF00u);

    // Drawing onto a surface canvas blits the graphic into the surface's format.
    Surface s(8, 8, kR5G6B5);
    SurfaceCanvas onSurface(&s);
    TBitmap dot;
    dot.SetImage(1, 1, 24, {0xF7F7F7});
    onSurface.Draw(2, 3, dot);
    EXPECT_EQ(s.Raw(2, 3), 0xF7BEu);
    // Five bits 0x1E widen to 0xF0 | 0x07 and six bits 0x3D to 0xF4 | 0x03, both 0xF7 again, so
    // this grey survives the round trip.
    EXPECT_EQ(onSurface.Pixel(2, 3), RGB(0xF7, 0xF7, 0xF7));  // 5 and 6 bits widen back
    EXPECT_EQ(onSurface.Created, 1);
}

TEST(GdiTest, CanvasHandleSelectsAndDeselectsItsObjects) {
    SurfaceCanvas none(nullptr);
    try {
        none.TextOut(0, 0, "x");
        FAIL() << "drew without a DC";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Canvas does not allow drawing");
    }
    EXPECT_THROW(none.Pixel(0, 0), Exception);
    // TextOut and Pixel each asked for a handle: a failed attempt is not remembered.
    EXPECT_EQ(none.Created, 2);

    Surface s(64, 16, kX8R8G8B8);
    SurfaceCanvas canvas(&s);
    canvas.Font->Name = "Verdana";
    canvas.Font->Height = -13;
    canvas.Font->Color = clWhite;
    canvas.Brush->Style = bsClear;
    // Asking for the handle creates it and selects the canvas's font and brush into the DC, so the
    // state below is checked without any drawing.
    EXPECT_EQ(canvas.Handle(), s.dc);
    const HGDIOBJ font = GetCurrentObject(s.dc, OBJ_FONT);
    EXPECT_NE(font, GetStockObject(SYSTEM_FONT));
    EXPECT_EQ(GetCurrentObject(s.dc, OBJ_BRUSH), GetStockObject(NULL_BRUSH));
    EXPECT_EQ(GetBkMode(s.dc), TRANSPARENT);
    LOGFONT lf;
    ASSERT_EQ(GetObject(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_EQ(lf.lfHeight, -13);
    EXPECT_STREQ(lf.lfFaceName, "Verdana");

    // A changed font is made again when the canvas next draws.
    canvas.Font->Style = fsBold;
    canvas.TextOut(0, 0, "T");
    const HGDIOBJ bold = GetCurrentObject(s.dc, OBJ_FONT);
    EXPECT_NE(bold, font);
    ASSERT_NE(GetObject(bold, sizeof lf, &lf), 0);
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
    // The canvas owns the fonts it makes, so a handle read from the DC goes stale once the font
    // changes.
    EXPECT_EQ(GetObject(font, sizeof lf, &lf), 0);  // the old one is deleted

    // Letting go of the DC puts stock objects back, so the canvas's own font is not left selected
    // in a DC it no longer uses.
    canvas.SetHandle(nullptr);
    EXPECT_FALSE(canvas.HandleAllocated());
    EXPECT_EQ(GetCurrentObject(s.dc, OBJ_FONT), GetStockObject(SYSTEM_FONT));
    EXPECT_EQ(GetCurrentObject(s.dc, OBJ_BRUSH), GetStockObject(HOLLOW_BRUSH));
    EXPECT_TRUE(GdiIsDC(s.dc));  // the canvas never ends a DC it was given
    // The next drawing asks for a handle again.
    canvas.TextOut(0, 0, "T");
    // The first request came from Handle() above and the second from this TextOut; changing the
    // font style in between needed no new DC. The bold font outlived the release and is selected
    // again.
    EXPECT_EQ(canvas.Created, 2);
    EXPECT_EQ(GetCurrentObject(s.dc, OBJ_FONT), bold);
}

// "Test" in white on black, 64 x 16, Verdana -13 at (1, 0): red channel as a
// PGM. Up to 24 of the 1024 pixels may differ by more than 40 levels (a
// different FreeType build hints a little differently); none by more than 160.
TEST(GdiTest, TextMatchesTheGoldenImage) {
    Surface s(64, 16, kX8R8G8B8);
    SurfaceCanvas canvas(&s);
    canvas.Font->Name = "Verdana";
    canvas.Font->Height = -13;
    canvas.Font->Color = clWhite;
    canvas.Brush->Style = bsClear;
    canvas.TextOut(1, 0, "Test");
    std::vector<uint8_t> got;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 64; ++x) {
            // White text on black has equal channels, so red alone stands for the brightness.
            got.push_back(static_cast<uint8_t>((s.Raw(x, y) >> 16) & 0xFF));
        }
    }
    const golden_image::Difference d =
        golden_image::ExpectFile("gdi/text_test_64x16.pgm", got, 64, 16, 1, 40, 24);
    EXPECT_LE(d.worst, 160);
    // And the text is there at all.
    int lit = 0;
    for (uint8_t c : got) {
        lit += c > 128;
    }
    // This does not depend on the stored image: if both the drawing and the golden file were
    // black, the comparison alone would pass.
    EXPECT_GT(lit, 30);
}

}  // namespace
