// Graphics subset: colours, the canvas, and bitmaps read from BMP files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/classes.h"
#include "platform/win/gdi.h"
#include "platform/win/windef.h"

// $00BBGGRR: red in the low byte.
using TColor = int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
// System colours: the scheme's entry (COLOR_* index) with the top bit set.
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000Fu);
constexpr TColor clWindow = static_cast<TColor>(0x80000005u);
constexpr TColor clWindowText = static_cast<TColor>(0x80000008u);
constexpr TColor clHighlight = static_cast<TColor>(0x8000000Du);
constexpr TColor clHighlightText = static_cast<TColor>(0x8000000Eu);
constexpr TColor clGrayText = static_cast<TColor>(0x80000011u);
constexpr TColor clBtnText = static_cast<TColor>(0x80000012u);
// What GetPixel answers outside a bitmap (CLR_INVALID); never a colour.
constexpr TColor clInvalid = -1;

inline TColor RGB(BYTE r, BYTE g, BYTE b) {
    return r | (g << 8) | (b << 16);
}
inline BYTE GetRValue(TColor c) {
    return static_cast<BYTE>(c & 0xFF);
}
inline BYTE GetGValue(TColor c) {
    return static_cast<BYTE>((c >> 8) & 0xFF);
}
inline BYTE GetBValue(TColor c) {
    return static_cast<BYTE>((c >> 16) & 0xFF);
}
// The RGB value of a colour: system colours ($80000000 or the COLOR_ index) become
// the classic Windows defaults; anything else keeps its low 24 bits.
TColor ColorToRGB(TColor c);

enum class TPixelFormat {
    pfDevice,
    pf1bit,
    pf4bit,
    pf8bit,
    pf15bit,
    pf16bit,
    pf24bit,
    pf32bit,
    pfCustom
};

class TBitmap;

// Something that can be loaded and drawn onto a bitmap.
class TGraphic : public TPersistent {
  public:
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool Empty() const { return Width() == 0 || Height() == 0; }
    // Raises EFOpenError for a missing file, EInvalidGraphic for a file it cannot read.
    virtual void LoadFromFile(const std::string& FileName);
    virtual void LoadFromStream(TStream& Stream) = 0;
    // Draws itself at (x, y) onto Dest, clipped to Dest.
    virtual void DrawOnto(TBitmap& Dest, int x, int y) const = 0;
};

using TFontStyles = uint32_t;
constexpr TFontStyles fsBold = 0x1;
constexpr TFontStyles fsItalic = 0x2;
constexpr TFontStyles fsUnderline = 0x4;
constexpr TFontStyles fsStrikeOut = 0x8;

// A canvas's font. The canvas makes its GDI font from these fields when it
// next draws text, so they can be set at any time.
class TFont : public TPersistent {
  public:
    static constexpr int PixelsPerInch = 96;

    std::string Name = "MS Sans Serif";
    // Negative: the character height in pixels; positive: the cell height.
    int Height = -11;
    TColor Color = clBlack;
    TFontStyles Style = 0;

    // Points at PixelsPerInch; setting it sets Height.
    int Size() const;
    void SetSize(int Value);
    void Assign(TPersistent* Source) override;
};

enum TBrushStyle { bsSolid, bsClear };

class TBrush : public TPersistent {
  public:
    TColor Color = clWhite;
    // bsClear: text keeps the pixels around its glyphs and FillRect draws nothing.
    TBrushStyle Style = bsSolid;
    void Assign(TPersistent* Source) override;
};

// Draws through a GDI device context. A descendant supplies the DC by
// overriding CreateHandle, which runs whenever drawing needs one and none is
// set; a canvas that still has none then raises Exception("Canvas does not
// allow drawing"). The canvas owns the fonts and brushes it selects.
class TCanvas : public TPersistent {
  public:
    TCanvas();
    ~TCanvas() override;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    // Owned by the canvas; assign their fields (or Assign them), never replace them.
    TFont* const Font;
    TBrush* const Brush;

    HDC Handle();
    // 0 first takes the canvas's font and brush out of the old DC (which the
    // canvas never deletes); a DC gets them selected.
    void SetHandle(HDC Value);
    bool HandleAllocated() const { return FHandle != nullptr; }

    // (X, Y): top-left of the text's box. Opaque in the brush colour unless
    // Brush->Style is bsClear.
    void TextOut(int X, int Y, const std::string& Text);
    TSize TextExtent(const std::string& Text);
    int TextWidth(const std::string& Text);
    int TextHeight(const std::string& Text);
    // Right and bottom exclusive, with the brush.
    void FillRect(const TRect& Rect);
    // Pixels[x, y]: clInvalid outside the DC's pixels.
    TColor Pixel(int X, int Y) const;
    // Outside: nothing.
    void SetPixel(int X, int Y, TColor Color);
    // The graphic at (X, Y), clipped.
    void Draw(int X, int Y, const TGraphic& Graphic);

  protected:
    virtual void CreateHandle() {}

  private:
    HDC RequiredHandle();
    void SelectFont();
    void SelectBrush();
    void Deselect();

    HDC FHandle = nullptr;
    // The GDI objects made from Font and Brush, with what they were made from.
    HFONT FFontHandle = nullptr;
    std::string FFontName;
    int FFontHeight = 0;
    TFontStyles FFontStyle = 0;
    HBRUSH FBrushHandle = nullptr;
    TColor FBrushColor = clWhite;
    TBrushStyle FBrushStyle = bsSolid;
};

// A device-independent bitmap in memory, held as a GDI bitmap object (its
// Handle) that owns the pixels. It keeps the depth and colour table of
// the file it came from (bmBitsPixel and GetDIBColorTable read them), the
// palette indices of a palettised image, and every pixel as 0x00RRGGBB (with
// the file's alpha byte on top for 32 bits). Pixels are kept at 8 bits per
// channel whatever the depth: 16 bits is a label, not a quantisation.
class TBitmap : public TGraphic {
  public:
    TBitmap();
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const override { return FBits->width; }
    int Height() const override { return FBits->height; }
    // Resizing keeps the pixels that stay inside and fills the rest black.
    void SetWidth(int Value);
    void SetHeight(int Value);
    void SetSize(int AWidth, int AHeight);

    // The bitmap's depth as the file had it (1, 4, 8, 16, 24, 32); 24 for a
    // bitmap made in memory, unless set.
    TPixelFormat PixelFormat() const { return FPixelFormat; }
    // Going to 1, 4 or 8 bits builds a colour table (the image's own colours
    // when they fit, else a fixed table) and maps every pixel to its nearest
    // entry; going up drops the table. pfDevice is 24 bits; pfCustom is ignored.
    void SetPixelFormat(TPixelFormat Value);
    int BitsPerPixel() const { return FBits->bits_per_pixel; }
    // The colour table of a palettised bitmap (1, 4 or 8 bits), else empty.
    const std::vector<RGBQUAD>& ColorTable() const { return FBits->color_table; }
    // One palette index per pixel, row by row, top row first; empty unless palettised.
    const std::vector<uint8_t>& Indices() const { return FBits->indices; }
    // Width x Height pixels, row by row, top row first, 0xAARRGGBB (alpha 0 unless the file had
    // it).
    const std::vector<uint32_t>& Pixels() const { return FBits->pixels; }
    std::vector<uint32_t>& Pixels() { return FBits->pixels; }

    // BMP: BITMAPINFOHEADER, V4, V5 and OS/2 core headers; 1/4/8/16/24/32 bits,
    // bit fields, RLE4/RLE8, both row orders. Files that lie about their sizes,
    // larger than 16384 x 16384, or truncated raise EInvalidGraphic.
    // An out-of-range palette index reads as black; the colour table is then
    // padded with black entries so that every index has one.
    void LoadFromStream(TStream& Stream) override;
    // A BITMAPINFOHEADER BMP, bottom-up: 1, 4 or 8 bits with the colour table
    // for a palettised bitmap, else 24 bits. An empty bitmap writes nothing.
    void SaveToStream(TStream& Stream) const;
    void SaveToFile(const std::string& FileName) const;
    // From a TBitmap: a copy (not the handle); from a TJPEGImage: its pixels at
    // 24 bits; nullptr empties the bitmap.
    void Assign(TPersistent* Source) override;
    void DrawOnto(TBitmap& Dest, int x, int y) const override;

    // Owned by the bitmap. Its DC is a memory DC with this bitmap selected.
    TCanvas* Canvas();
    // The GDI bitmap object holding the pixels (valid while the TBitmap lives).
    HBITMAP Handle();
    // The bitmap behind a handle from Handle(), or nullptr.
    static TBitmap* FromHandle(HBITMAP h);

    // Replaces the contents in one go (used by decoders). For 1, 4 and 8 bits,
    // pixels or indices may be left empty: the missing one is worked out from
    // the other and the colour table (an empty table is built from the pixels).
    // Sizes that do not fit raise EInvalidGraphic.
    void SetImage(int width, int height, int bitsPerPixel, std::vector<uint32_t> pixels,
                  std::vector<RGBQUAD> colorTable = {}, std::vector<uint8_t> indices = {});

    // Copies a block of width x height pixels (0xAARRGGBB, top row first) to
    // (x, y), clipped. A palettised bitmap takes the nearest colours of its
    // table; the alpha byte is kept only on a 32-bit bitmap.
    void DrawPixels(int x, int y, int width, int height, const uint32_t* pixels);
    // One pixel (0xAARRGGBB) at (x, y), as DrawPixels stores it; outside: nothing.
    void PutPixel(int x, int y, uint32_t argb);

  private:
    class BitmapCanvas;
    void Resize(int AWidth, int AHeight);
    void StorePixel(size_t at, uint32_t argb);
    HBITMAP FHandle = nullptr;
    GdiBitmapBits* FBits = nullptr;  // the memory of FHandle
    // 16 bits are pf15bit (5-5-5) or pf16bit (5-6-5); otherwise follows the depth.
    TPixelFormat FPixelFormat = TPixelFormat::pf24bit;
    TCanvas* FCanvas = nullptr;
};

// The largest side a decoder accepts.
constexpr int kMaxImageSide = 16384;
// The most pixels in all a decoder accepts (4096 x 4096): a 32-bit picture
// stays within 64 MiB, and every picture of the program is far smaller.
constexpr int64_t kMaxImagePixels = int64_t{1} << 24;

// The TBitmap selected into a memory DC, or nullptr (other DCs, the stock
// bitmap, an invalid DC, a bitmap since destroyed).
TBitmap* GdiSelectedBitmap(HDC dc);

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };

// The outline of shapes (the canvas's lines are not drawn through it).
class TPen : public TPersistent {
  public:
    TColor Color = clBlack;
    int Width = 1;
    TPenStyle Style = psSolid;
    void Assign(TPersistent* Source) override;
};

// Holds one graphic of whichever kind a file held.
class TPicture : public TPersistent {
  public:
    TPicture() = default;
    ~TPicture() override;

    // nullptr while empty. Owned by the picture.
    TGraphic* Graphic() const { return FGraphic; }
    // Takes a copy of Value (nullptr empties the picture).
    void SetGraphic(TGraphic* Value);
    // The graphic as a bitmap: an empty one is made when the picture holds
    // none, a JPEG is replaced by its pixels.
    TBitmap* Bitmap();
    int Width() const { return FGraphic != nullptr ? FGraphic->Width() : 0; }
    int Height() const { return FGraphic != nullptr ? FGraphic->Height() : 0; }

    // By the extension: .bmp a bitmap, .jpg / .jpeg a JPEG picture (any case);
    // another extension raises EInvalidGraphic ("Unknown picture file
    // extension (.ext)"). A file that does not load leaves the old picture.
    void LoadFromFile(const std::string& FileName);
    void Assign(TPersistent* Source) override;

    // The graphic was replaced or loaded.
    TNotifyEvent OnChange;

  private:
    void Changed();
    TGraphic* FGraphic = nullptr;
};
