// Colours, fonts, brushes, the canvas over a DC, and TBitmap: a device-independent bitmap kept as
// 0xAARRGGBB pixels, with the indices and colour table of a palettised image.
#include "platform/vcl/graphics.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/vcl/bmp_reader.h"
#include "platform/vcl/jpeg.h"
#include "platform/vcl/sysutils.h"

// Resolves colours, keeps GDI font and brush handles in step with plain objects, and stores,
// resizes, converts, draws and saves bitmaps. A TCanvas compares Font and Brush with what its
// handles were made from when it draws, and remakes a handle after a change. A TBitmap shares its
// pixel memory with a GDI bitmap, and a locked handle map leads from a DC's selected bitmap back
// to the TBitmap, so Draw can write the pixels directly. In a palettised image the pixels and the
// indices describe the same picture, so code that changes one must change the other. Bad sizes and
// layouts are refused before the stored image is touched.
TColor ColorToRGB(TColor c) {
    if (c >= 0) {
        return c & 0xFFFFFF;
    }
    // The classic Windows scheme, indexed by COLOR_*.
    static constexpr uint32_t kSystem[] = {
        0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
        0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
        0x808080, 0x808080, 0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
        0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0x6A240A, 0xC8D0D4};
    // A negative colour carries a COLOR_* index in its low byte: 0x8000000F gives 15, hence
    // 0xC8D0D4. The table has 31 entries, and a higher index falls back to black.
    const uint32_t index = static_cast<uint32_t>(c) & 0xFF;
    return index < std::size(kSystem) ? static_cast<TColor>(kSystem[index]) : clBlack;
}

void TGraphic::LoadFromFile(const std::string& FileName) {
    TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

namespace {

// Gives red in the high byte, as the pixels have it. TColor and COLORREF have red in the low byte,
// so the two forms can't be mixed without a swap.
uint32_t QuadRGB(const RGBQUAD& q) {
    return (uint32_t{q.rgbRed} << 16) | (uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
}

RGBQUAD MakeQuad(uint32_t rgb) {
    RGBQUAD q;
    q.rgbRed = static_cast<BYTE>(rgb >> 16);
    q.rgbGreen = static_cast<BYTE>(rgb >> 8);
    q.rgbBlue = static_cast<BYTE>(rgb);
    return q;
}

// Nearest-entry lookups over many pixels repeat the same few colours.
class NearestCache {
  public:
    explicit NearestCache(const std::vector<RGBQUAD>& table) : FTable(table) {}
    uint8_t Find(uint32_t rgb) {
        // The top byte is dropped, so pixels that differ only there share one cache entry.
        rgb &= 0xFFFFFF;
        const auto it = FCache.find(rgb);
        if (it != FCache.end()) {
            return it->second;
        }
        const uint8_t index = GdiNearestColor(FTable, rgb);
        FCache.emplace(rgb, index);
        return index;
    }

  private:
    // Held by reference: the table must outlive the cache and stay unchanged while it is in use,
    // or the remembered indices would no longer fit it.
    const std::vector<RGBQUAD>& FTable;
    std::unordered_map<uint32_t, uint8_t> FCache;
};

// The image's own colours when they fit in 2^bits entries, else a fixed table.
std::vector<RGBQUAD> BuildColorTable(const std::vector<uint32_t>& pixels, int bits) {
    const size_t cap = size_t{1} << bits;
    std::vector<RGBQUAD> table;
    std::unordered_set<uint32_t> seen;
    for (uint32_t p : pixels) {
        const uint32_t rgb = p & 0xFFFFFF;
        // Entries are added in the order in which colours first appear in the image.
        if (seen.insert(rgb).second) {
            if (seen.size() > cap) {
                // An emptied table is the sign that the image has too many colours. With 4 bits
                // this happens at the 17th distinct colour, and the rest of the pixels need not be
                // looked at.
                table.clear();
                break;
            }
            table.push_back(MakeQuad(rgb));
        }
    }
    if (!table.empty() || pixels.empty()) {
        if (table.empty()) {
            // An image without pixels still gets one black entry, so the result has at least one
            // colour to index.
            table.push_back(MakeQuad(0));
        }
        return table;
    }
    if (bits == 1) {
        return {MakeQuad(0x000000), MakeQuad(0xFFFFFF)};
    }
    if (bits == 4) {
        static constexpr uint32_t kVga[16] = {
            0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
            0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
        for (uint32_t c : kVga) {
            table.push_back(MakeQuad(c));
        }
        return table;
    }
    // 3-3-2 levels of red, green and blue.
    for (uint32_t i = 0; i < 256; ++i) {
        // Each level is stretched to 0..255. For i = 73 the levels are 2, 2 and 1, which give 72,
        // 72 and 85; i = 255 gives pure white.
        const uint32_t r = ((i >> 5) & 7) * 255 / 7, g = ((i >> 2) & 7) * 255 / 7,
                       b = (i & 3) * 255 / 3;
        table.push_back(MakeQuad((r << 16) | (g << 8) | b));
    }
    return table;
}

bool IsPalettisedDepth(int bits) {
    return bits == 1 || bits == 4 || bits == 8;
}

TPixelFormat FormatOfDepth(int bits) {
    switch (bits) {
        case 1:
            return TPixelFormat::pf1bit;
        case 4:
            return TPixelFormat::pf4bit;
        case 8:
            return TPixelFormat::pf8bit;
        case 16:
            return TPixelFormat::pf16bit;
        case 32:
            return TPixelFormat::pf32bit;
        // Also takes 24. SetImage refuses unsupported depths before it comes here.
        default:
            return TPixelFormat::pf24bit;
    }
}

// The GDI never reuses a handle, so a stale one finds nothing here.
std::mutex& HandleLock() {
    static std::mutex lock;
    return lock;
}
// Callers hold HandleLock while they use the map. Since the TBitmap constructor uses it, even a
// static bitmap finds the map built, and the map is destroyed after that bitmap.
std::unordered_map<HBITMAP, TBitmap*>& HandleMap() {
    static std::unordered_map<HBITMAP, TBitmap*> map;
    return map;
}

// Low byte first, as BMP headers need: the value 40 in 4 bytes becomes 28 00 00 00 in hex.
void PutLE(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

}  // namespace

int TFont::Size() const {
    // -Height in points, rounded half away from zero.
    const int64_t n = -int64_t{Height} * 72;
    // At 96 pixels per inch a Height of -11 gives n = 792, and (792 + 48) / 96 is 8 points. A
    // positive Height gives a negative size.
    return static_cast<int>(n >= 0 ? (n + PixelsPerInch / 2) / PixelsPerInch
                                   : (n - PixelsPerInch / 2) / PixelsPerInch);
}

void TFont::SetSize(int Value) {
    const int64_t n = int64_t{Value} * PixelsPerInch;
    // The 36 is half the divisor, for rounding. At 96 pixels per inch 8 points give (768 + 36) /
    // 72 = 11, stored as -11, which Size turns back into 8.
    Height = -static_cast<int>(n >= 0 ? (n + 36) / 72 : (n - 36) / 72);
}

void TFont::Assign(TPersistent* Source) {
    if (const auto* font = dynamic_cast<const TFont*>(Source)) {
        Name = font->Name;
        Height = font->Height;
        Color = font->Color;
        Style = font->Style;
        return;
    }
    // A null source also ends here, because dynamic_cast turns null into null.
    TPersistent::Assign(Source);
}

void TBrush::Assign(TPersistent* Source) {
    if (const auto* brush = dynamic_cast<const TBrush*>(Source)) {
        // Only the properties are copied. A canvas that owns this brush sees the difference in its
        // next SelectBrush and makes a new handle then.
        Color = brush->Color;
        Style = brush->Style;
        return;
    }
    TPersistent::Assign(Source);
}

TCanvas::TCanvas() : Font(new TFont), Brush(new TBrush) {}

TCanvas::~TCanvas() {
    // Takes our font and brush out of the DC first, since GDI objects must not be deleted while
    // selected. The DC itself is left to whoever made it.
    SetHandle(nullptr);
    if (FFontHandle != nullptr) {
        DeleteObject(FFontHandle);
    }
    if (FBrushHandle != nullptr) {
        DeleteObject(FBrushHandle);
    }
    delete Font;
    delete Brush;
}

HDC TCanvas::Handle() {
    return RequiredHandle();
}

HDC TCanvas::RequiredHandle() {
    if (FHandle == nullptr) {
        // The derived class is expected to call SetHandle from here. If it can't get a DC it
        // leaves FHandle null, and the exception follows.
        CreateHandle();
        if (FHandle == nullptr) {
            throw Exception("Canvas does not allow drawing");
        }
    }
    return FHandle;
}

void TCanvas::Deselect() {
    // The stock objects take the place of ours, so that ours can be deleted.
    SelectObject(FHandle, GetStockObject(SYSTEM_FONT));
    SelectObject(FHandle, GetStockObject(HOLLOW_BRUSH));
}

void TCanvas::SetHandle(HDC Value) {
    if (Value == FHandle) {
        return;
    }
    if (FHandle != nullptr) {
        // Must run while FHandle is still the old DC. The font and brush handles survive the
        // change and are selected into the new DC below.
        Deselect();
    }
    FHandle = Value;
    if (FHandle != nullptr) {
        SelectFont();
        SelectBrush();
    }
}

void TCanvas::SelectFont() {
    // The colour is not compared, because it isn't part of a GDI font; TextOut sets it on the DC.
    if (FFontHandle == nullptr || FFontName != Font->Name || FFontHeight != Font->Height ||
        FFontStyle != Font->Style) {
        LOGFONT f;
        f.lfHeight = Font->Height;
        f.lfWeight = (Font->Style & fsBold) != 0 ? FW_BOLD : FW_NORMAL;
        f.lfItalic = (Font->Style & fsItalic) != 0 ? 1 : 0;
        f.lfUnderline = (Font->Style & fsUnderline) != 0 ? 1 : 0;
        f.lfStrikeOut = (Font->Style & fsStrikeOut) != 0 ? 1 : 0;
        f.lfCharSet = DEFAULT_CHARSET;
        Font->Name.copy(f.lfFaceName, LF_FACESIZE - 1);
        const HFONT made = CreateFontIndirect(&f);
        // The new font has to push the old one out of the DC before the old one is deleted.
        SelectObject(FHandle, made);
        if (FFontHandle != nullptr) {
            DeleteObject(FFontHandle);
        }
        FFontHandle = made;
        FFontName = Font->Name;
        FFontHeight = Font->Height;
        FFontStyle = Font->Style;
        return;
    }
    SelectObject(FHandle, FFontHandle);
}

void TCanvas::SelectBrush() {
    if (FBrushHandle == nullptr || FBrushColor != Brush->Color || FBrushStyle != Brush->Style) {
        // System colours are resolved here because CreateSolidBrush takes a plain RGB value. A
        // clear brush makes fills paint nothing.
        const HBRUSH made = Brush->Style == bsClear
                                ? static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))
                                : CreateSolidBrush(static_cast<COLORREF>(ColorToRGB(Brush->Color)));
        SelectObject(FHandle, made);
        if (FBrushHandle != nullptr) {
            DeleteObject(FBrushHandle);  // stock brushes are not deleted
        }
        FBrushHandle = made;
        FBrushColor = Brush->Color;
        FBrushStyle = Brush->Style;
    } else {
        SelectObject(FHandle, FBrushHandle);
    }
    // Background colour and mode belong to the DC, not to the brush, so they are set even when the
    // handle is reused. They decide whether text gets a filled box behind it.
    SetBkColor(FHandle, static_cast<COLORREF>(ColorToRGB(Brush->Color)));
    SetBkMode(FHandle, Brush->Style == bsClear ? TRANSPARENT : OPAQUE);
}

void TCanvas::TextOut(int X, int Y, const std::string& Text) {
    const HDC dc = RequiredHandle();
    // Font and Brush can be changed by their users at any time without notice to the canvas, so
    // each drawing call brings the DC up to date first.
    SelectFont();
    SelectBrush();
    SetTextColor(dc, static_cast<COLORREF>(ColorToRGB(Font->Color)));
    ::TextOut(dc, X, Y, Text.data(), static_cast<int>(Text.size()));
}

TSize TCanvas::TextExtent(const std::string& Text) {
    const HDC dc = RequiredHandle();
    SelectFont();
    TSize size;
    GetTextExtentPoint32(dc, Text.data(), static_cast<int>(Text.size()), &size);
    return size;
}

int TCanvas::TextWidth(const std::string& Text) {
    return TextExtent(Text).cx;
}

int TCanvas::TextHeight(const std::string& Text) {
    return TextExtent(Text).cy;
}

void TCanvas::FillRect(const TRect& Rect) {
    const HDC dc = RequiredHandle();
    SelectBrush();
    ::FillRect(dc, &Rect, FBrushHandle);
}

TColor TCanvas::Pixel(int X, int Y) const {
    // Making the handle on first use is not a visible change of the canvas.
    const HDC dc = const_cast<TCanvas*>(this)->RequiredHandle();
    return static_cast<TColor>(GetPixel(dc, X, Y));
}

void TCanvas::SetPixel(int X, int Y, TColor Color) {
    ::SetPixel(RequiredHandle(), X, Y, static_cast<COLORREF>(ColorToRGB(Color)));
}

void TCanvas::Draw(int X, int Y, const TGraphic& Graphic) {
    const HDC dc = RequiredHandle();
    if (TBitmap* target = GdiSelectedBitmap(dc)) {
        // The graphic writes straight into the target's pixel memory, with no DC for the source.
        Graphic.DrawOnto(*target, X, Y);
        return;
    }
    // Any other DC: through a memory DC holding the graphic as a bitmap.
    TBitmap temporary;
    TBitmap* source = nullptr;
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&Graphic)) {
        // The const is cast away just to reach Handle(); the bitmap serves as the source of BitBlt
        // and is not written.
        source = const_cast<TBitmap*>(bitmap);
    } else {
        temporary.SetSize(Graphic.Width(), Graphic.Height());
        Graphic.DrawOnto(temporary, 0, 0);
        source = &temporary;
    }
    const HDC memory = CreateCompatibleDC(nullptr);
    if (memory == nullptr) {
        return;
    }
    SelectObject(memory, source->Handle());
    BitBlt(dc, X, Y, source->Width(), source->Height(), memory, 0, 0, SRCCOPY);
    // The DC goes before the temporary bitmap selected in it, which is destroyed on return.
    DeleteDC(memory);
}

// The canvas of a bitmap: a memory DC with the bitmap selected, made on first use.
class TBitmap::BitmapCanvas : public TCanvas {
  public:
    explicit BitmapCanvas(TBitmap& bitmap) : FBitmap(bitmap) {}
    ~BitmapCanvas() override {
        // Without this test Handle() would create a DC merely to have it deleted.
        if (HandleAllocated()) {
            const HDC dc = Handle();
            // Restores the stock objects while the DC still exists, and leaves the base destructor
            // a null handle, so that it doesn't touch the deleted DC.
            SetHandle(nullptr);
            DeleteDC(dc);
        }
    }

  protected:
    void CreateHandle() override {
        const HDC dc = CreateCompatibleDC(nullptr);
        if (dc == nullptr) {
            return;
        }
        // This selection is what lets GdiSelectedBitmap find the TBitmap behind the canvas.
        SelectObject(dc, FBitmap.Handle());
        SetHandle(dc);
    }

  private:
    TBitmap& FBitmap;
};

// FBits points at the memory of the GDI bitmap, so drawing through a DC and direct pixel access
// see the same image. It is initialised from FHandle, which must therefore stay declared before
// it.
TBitmap::TBitmap() : FHandle(GdiCreateBitmap()), FBits(GdiBitmapMemory(FHandle)) {
    std::lock_guard<std::mutex> guard(HandleLock());
    HandleMap()[FHandle] = this;
}

TBitmap::~TBitmap() {
    // The canvas goes first because its DC has the bitmap selected. The handle then leaves the map
    // before it is deleted, so a lookup can't return a bitmap whose memory is gone.
    delete FCanvas;
    {
        std::lock_guard<std::mutex> guard(HandleLock());
        HandleMap().erase(FHandle);
    }
    GdiDeleteBitmap(FHandle);
}

TCanvas* TBitmap::Canvas() {
    if (FCanvas == nullptr) {
        FCanvas = new BitmapCanvas(*this);
    }
    return FCanvas;
}

HBITMAP TBitmap::Handle() {
    return FHandle;
}

TBitmap* GdiSelectedBitmap(HDC dc) {
    return TBitmap::FromHandle(static_cast<HBITMAP>(GetCurrentObject(dc, OBJ_BITMAP)));
}

// Returns nullptr for a null handle or one that no living TBitmap registered. The pointer is not
// owned by the caller and is good only while that bitmap lives.
TBitmap* TBitmap::FromHandle(HBITMAP h) {
    if (h == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(HandleLock());
    const auto it = HandleMap().find(h);
    return it == HandleMap().end() ? nullptr : it->second;
}

// The position is row by row, y * width + x, and isn't checked here; PutPixel drops points outside
// the image before it calls this.
void TBitmap::StorePixel(size_t at, uint32_t argb) {
    GdiStorePixel(*FBits, at, argb);
}

void TBitmap::PutPixel(int x, int y, uint32_t argb) {
    if (x < 0 || y < 0 || x >= FBits->width || y >= FBits->height) {
        return;
    }
    StorePixel(static_cast<size_t>(y) * FBits->width + x, argb);
}

void TBitmap::Resize(int AWidth, int AHeight) {
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    if (AWidth > kMaxImageSide || AHeight > kMaxImageSide) {
        throw EInvalidGraphic("Bitmap size " + std::to_string(AWidth) + " x " +
                              std::to_string(AHeight) + " is too large");
    }
    // The same size leaves the image as it is, with no reallocation.
    if (AWidth == FBits->width && AHeight == FBits->height) {
        return;
    }
    const size_t n = static_cast<size_t>(AWidth) * AHeight;
    // A palettised bitmap without pixels has no indices either, so its depth and colour table must
    // tell that it needs them once it grows.
    const bool palettised = !FBits->indices.empty() || (IsPalettisedDepth(FBits->bits_per_pixel) &&
                                                        !FBits->color_table.empty());
    uint8_t blackIndex = 0;
    uint32_t black = 0;
    if (palettised && !FBits->color_table.empty()) {
        // New area is black, or the table's nearest colour to it, and the pixels and indices get
        // the same entry. With a table of white, black the index is 1.
        blackIndex = GdiNearestColor(FBits->color_table, 0);
        black = QuadRGB(FBits->color_table[blackIndex]);
    }
    std::vector<uint32_t> pixels(n, black);
    std::vector<uint8_t> indices(palettised ? n : 0, blackIndex);
    // The top left overlap is kept: going from 10 x 4 to 6 x 8 copies 6 columns of 4 rows.
    const int w = std::min(AWidth, FBits->width), h = std::min(AHeight, FBits->height);
    for (int y = 0; y < h; ++y) {
        const size_t from = static_cast<size_t>(y) * FBits->width,
                     to = static_cast<size_t>(y) * AWidth;
        std::copy_n(FBits->pixels.begin() + from, w, pixels.begin() + to);
        if (palettised && !FBits->indices.empty()) {
            std::copy_n(FBits->indices.begin() + from, w, indices.begin() + to);
        }
    }
    // The new arrays are complete by now, so a failed allocation above leaves the old image whole.
    FBits->width = AWidth;
    FBits->height = AHeight;
    FBits->pixels = std::move(pixels);
    FBits->indices = std::move(indices);
    if (palettised && FBits->color_table.empty()) {
        // The new indices are filled with 0 when there is no table, so entry 0 has to exist.
        FBits->color_table.push_back(MakeQuad(0));
    }
}

void TBitmap::SetWidth(int Value) {
    Resize(Value, FBits->height);
}
void TBitmap::SetHeight(int Value) {
    Resize(FBits->width, Value);
}
void TBitmap::SetSize(int AWidth, int AHeight) {
    Resize(AWidth, AHeight);
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
    int bits = 24;
    switch (Value) {
        case TPixelFormat::pf1bit:
            bits = 1;
            break;
        case TPixelFormat::pf4bit:
            bits = 4;
            break;
        case TPixelFormat::pf8bit:
            bits = 8;
            break;
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit:
            bits = 16;
            break;
        case TPixelFormat::pf32bit:
            bits = 32;
            break;
        case TPixelFormat::pfDevice:
            // The device format is stored as 24 bits, while pfCustom below changes nothing.
            Value = TPixelFormat::pf24bit;
            break;
        case TPixelFormat::pf24bit:
            break;
        case TPixelFormat::pfCustom:
            return;
    }
    if (IsPalettisedDepth(bits)) {
        const size_t cap = size_t{1} << bits;
        // Indices whose table fits the new depth stay as they are, so going from 4 to 8 bits
        // changes just the depth. Going from 8 to 4 bits with 200 table entries builds a new
        // table.
        if (FBits->indices.empty() || FBits->color_table.size() > cap) {
            std::vector<RGBQUAD> table = BuildColorTable(FBits->pixels, bits);
            NearestCache nearest(table);
            std::vector<uint8_t> indices(FBits->pixels.size());
            for (size_t i = 0; i < FBits->pixels.size(); ++i) {
                indices[i] = nearest.Find(FBits->pixels[i]);
                // The pixel takes the colour of its entry, so that colours lost in the reduction
                // are lost in both arrays.
                FBits->pixels[i] = QuadRGB(table[indices[i]]);
            }
            FBits->color_table = std::move(table);
            FBits->indices = std::move(indices);
        }
    } else {
        // The pixels already hold the full colours, so the table can go without changing the
        // picture.
        FBits->color_table.clear();
        FBits->indices.clear();
        if (bits != 32) {
            for (uint32_t& p : FBits->pixels) {
                // The top byte is kept at 32 bits alone; at other depths it is zero.
                p &= 0xFFFFFF;
            }
        }
    }
    FBits->bits_per_pixel = bits;
    FPixelFormat = Value;
}

void TBitmap::SetImage(int width, int height, int bitsPerPixel, std::vector<uint32_t> pixels,
                       std::vector<RGBQUAD> colorTable, std::vector<uint8_t> indices) {
    // The checks and conversions work on the arguments, and FBits is written at the end, so an
    // exception leaves the previous image in place.
    if (width < 0 || height < 0 || width > kMaxImageSide || height > kMaxImageSide) {
        throw EInvalidGraphic("Bitmap size " + std::to_string(width) + " x " +
                              std::to_string(height) + " is out of range");
    }
    if (!IsPalettisedDepth(bitsPerPixel) && bitsPerPixel != 16 && bitsPerPixel != 24 &&
        bitsPerPixel != 32) {
        throw EInvalidGraphic("Unsupported bitmap depth " + std::to_string(bitsPerPixel));
    }
    const size_t n = static_cast<size_t>(width) * height;
    if (IsPalettisedDepth(bitsPerPixel)) {
        const size_t cap = size_t{1} << bitsPerPixel;
        if (colorTable.size() > cap) {
            throw EInvalidGraphic("Colour table larger than the bitmap's depth allows");
        }
        if (!indices.empty()) {
            if (indices.size() != n || colorTable.empty()) {
                throw EInvalidGraphic("Bitmap indices do not fit the image");
            }
            uint8_t maxIndex = 0;
            for (uint8_t i : indices) {
                maxIndex = std::max(maxIndex, i);
            }
            // At 4 bits an index of 16 is refused. At 8 bits a byte can't exceed the limit.
            if (maxIndex >= cap) {
                throw EInvalidGraphic("Bitmap index beyond the bitmap's depth");
            }
            if (maxIndex >= colorTable.size()) {
                // A table that is too short is extended to cover the highest index: 10 entries and
                // an index of 12 make 13. The check above keeps this within the depth's limit.
                colorTable.resize(size_t{maxIndex} + 1);
            }
        } else {
            if (pixels.size() != n) {
                throw EInvalidGraphic("Bitmap pixels do not fit the image");
            }
            // A table given by the caller is kept, and the pixels are matched to it.
            if (colorTable.empty()) {
                colorTable = BuildColorTable(pixels, bitsPerPixel);
            }
            NearestCache nearest(colorTable);
            indices.resize(n);
            for (size_t i = 0; i < n; ++i) {
                indices[i] = nearest.Find(pixels[i]);
            }
        }
        pixels.resize(n);
        for (size_t i = 0; i < n; ++i) {
            // Pixels are derived from the indices, so pixels passed in along with indices are
            // overwritten.
            pixels[i] = QuadRGB(colorTable[indices[i]]);
        }
    } else {
        if (pixels.size() != n) {
            throw EInvalidGraphic("Bitmap pixels do not fit the image");
        }
        colorTable.clear();
        indices.clear();
        if (bitsPerPixel != 32) {
            for (uint32_t& p : pixels) {
                p &= 0xFFFFFF;
            }
        }
    }
    FBits->width = width;
    FBits->height = height;
    FBits->bits_per_pixel = bitsPerPixel;
    FPixelFormat = FormatOfDepth(bitsPerPixel);
    FBits->pixels = std::move(pixels);
    FBits->color_table = std::move(colorTable);
    FBits->indices = std::move(indices);
}

void TBitmap::DrawPixels(int x, int y, int width, int height, const uint32_t* pixels) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // Added in 64 bits, so that a large offset plus the width can't overflow before clipping.
    const int x1 = static_cast<int>(std::min<int64_t>(int64_t{x} + width, FBits->width));
    const int y1 = static_cast<int>(std::min<int64_t>(int64_t{y} + height, FBits->height));
    if (x0 >= x1 || y0 >= y1 || pixels == nullptr) {
        return;
    }
    NearestCache nearest(FBits->color_table);
    const bool palettised = !FBits->indices.empty();
    // A 32-bit target takes over the source's top byte as it is; the pixels are copied, not
    // blended.
    const uint32_t keep = FBits->bits_per_pixel == 32 ? 0xFFFFFFFFu : 0xFFFFFFu;
    for (int dy = y0; dy < y1; ++dy) {
        // Skips the clipped part of the source. With x = -3, width 10 and a target 5 wide, columns
        // 0 to 4 are drawn from source columns 3 to 7.
        const uint32_t* src = pixels + static_cast<size_t>(dy - y) * width + (x0 - x);
        const size_t row = static_cast<size_t>(dy) * FBits->width;
        for (int dx = x0; dx < x1; ++dx, ++src) {
            if (palettised) {
                const uint8_t index = nearest.Find(*src);
                FBits->indices[row + dx] = index;
                FBits->pixels[row + dx] = QuadRGB(FBits->color_table[index]);
            } else {
                FBits->pixels[row + dx] = *src & keep;
            }
        }
    }
}

void TBitmap::DrawOnto(TBitmap& Dest, int x, int y) const {
    if (&Dest == this) {
        // Drawing a bitmap onto itself needs a copy, since the areas may overlap and pixels
        // already written would be read again as source.
        const std::vector<uint32_t> copy = FBits->pixels;
        Dest.DrawPixels(x, y, FBits->width, FBits->height, copy.data());
        return;
    }
    Dest.DrawPixels(x, y, FBits->width, FBits->height, FBits->pixels.data());
}

void TBitmap::Assign(TPersistent* Source) {
    if (Source == nullptr) {
        // A null source empties the bitmap to 0 x 0 at 24 bits.
        SetImage(0, 0, 24, {});
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(Source)) {
        // The contents are assigned, not the pointer, so this bitmap keeps its own handle, and a
        // canvas already made stays usable.
        if (bitmap != this) {
            *FBits = *bitmap->FBits;
            FPixelFormat = bitmap->FPixelFormat;
        }
        return;
    }
    if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(Source)) {
        SetImage(jpeg->Width(), jpeg->Height(), 24, jpeg->Pixels());
        return;
    }
    TPersistent::Assign(Source);
}

void TBitmap::LoadFromStream(TStream& Stream) {
    const std::vector<uint8_t> data = ReadPictureData(Stream, "Bitmap image");
    // Decoding ends before a field is changed, so if it throws the old image remains.
    BmpImage image = DecodeBmp(data.data(), data.size());
    FBits->width = image.Width;
    FBits->height = image.Height;
    FBits->bits_per_pixel = image.BitsPerPixel;
    FPixelFormat = image.Format;
    FBits->pixels = std::move(image.Pixels);
    FBits->color_table = std::move(image.ColorTable);
    FBits->indices = std::move(image.Indices);
}

void TBitmap::SaveToStream(TStream& Stream) const {
    if (Empty()) {
        return;
    }
    const bool palettised = IsPalettisedDepth(FBits->bits_per_pixel) &&
                            !FBits->color_table.empty() &&
                            FBits->indices.size() == FBits->pixels.size();
    // Everything that isn't palettised is written as 24 bits, so a 32-bit image loses its top byte
    // in the file.
    const int bits = palettised ? FBits->bits_per_pixel : 24;
    // BMP rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which gives a stride of 16
    // bytes, one of them padding.
    const uint32_t stride = ((static_cast<uint32_t>(FBits->width) * bits + 31) / 32) * 4;
    const uint32_t tableBytes =
        palettised ? static_cast<uint32_t>(FBits->color_table.size()) * 4 : 0;
    // The file header takes 14 bytes and the info header 40; the pixel data starts after the
    // colour table.
    const uint32_t offBits = 14 + 40 + tableBytes;
    const uint32_t imageBytes = stride * static_cast<uint32_t>(FBits->height);

    std::vector<uint8_t> head;
    head.reserve(offBits);
    head.push_back('B');
    head.push_back('M');
    PutLE(head, offBits + imageBytes, 4);
    PutLE(head, 0, 4);
    PutLE(head, offBits, 4);
    PutLE(head, 40, 4);
    PutLE(head, static_cast<uint32_t>(FBits->width), 4);
    // A positive height declares the rows bottom-up, which the row loop below must match.
    PutLE(head, static_cast<uint32_t>(FBits->height), 4);
    PutLE(head, 1, 2);
    PutLE(head, static_cast<uint32_t>(bits), 2);
    PutLE(head, 0, 4);  // BI_RGB
    PutLE(head, imageBytes, 4);
    PutLE(head, 2835, 4);  // 72 dots per inch
    PutLE(head, 2835, 4);
    // The count is written out because the table may hold fewer entries than the depth allows; a
    // zero would mean a full table.
    PutLE(head, palettised ? static_cast<uint32_t>(FBits->color_table.size()) : 0, 4);
    PutLE(head, 0, 4);
    for (size_t i = 0; palettised && i < FBits->color_table.size(); ++i) {
        head.push_back(FBits->color_table[i].rgbBlue);
        head.push_back(FBits->color_table[i].rgbGreen);
        head.push_back(FBits->color_table[i].rgbRed);
        head.push_back(0);
    }
    Stream.WriteBuffer(head.data(), static_cast<int32_t>(head.size()));

    std::vector<uint8_t> row(stride);
    for (int y = FBits->height - 1; y >= 0; --y) {
        // Palettised pixels are ORed into the row, so bits of the previous row must be gone. It
        // also zeroes the padding.
        std::fill(row.begin(), row.end(), 0);
        const size_t base = static_cast<size_t>(y) * FBits->width;
        if (palettised) {
            const int perByte = 8 / bits;
            for (int x = 0; x < FBits->width; ++x) {
                // The leftmost pixel takes the highest bits: at 4 bits the shifts are 4, 0, and at
                // 1 bit they run from 7 down to 0.
                const int shift = 8 - bits * (1 + x % perByte);
                row[x / perByte] |= static_cast<uint8_t>(FBits->indices[base + x] << shift);
            }
        } else {
            for (int x = 0; x < FBits->width; ++x) {
                const uint32_t p = FBits->pixels[base + x];
                row[3 * x] = static_cast<uint8_t>(p);
                row[3 * x + 1] = static_cast<uint8_t>(p >> 8);
                row[3 * x + 2] = static_cast<uint8_t>(p >> 16);
            }
        }
        Stream.WriteBuffer(row.data(), static_cast<int32_t>(stride));
    }
}

void TBitmap::SaveToFile(const std::string& FileName) const {
    TFileStream stream(FileName, fmCreate);
    // An empty bitmap writes nothing, so the file is created with no contents.
    SaveToStream(stream);
}
