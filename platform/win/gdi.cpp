// Device contexts, GDI objects and the pixel work behind them. A DC resolves
// its pixels on every call (the bitmap object behind a handle, or the memory
// of a surface), so a bitmap destroyed or resized under a DC is seen at once.
#include "platform/win/gdi.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/base/ascii.h"
#include "platform/base/pixels.h"

// Draws in software on two kinds of target: bitmaps owned by the tables here, and surface memory
// that a caller lends out. Handles are plain numbers that key into one shared Tables object, not
// pointers. A drawing call takes the table lock, finds the DcState, turns it into a View, clips,
// and then moves pixels through ReadArgb and WriteArgb, which hide the difference between the two
// targets. Text also goes from the selected font through FaceOf to a cached backend face. The
// mutex is not recursive, so helpers taking Tables& expect it to be held, and a function holding
// it must not call another that locks.
static_assert(sizeof(uintptr_t) >= 8, "handle ranges assume 64-bit pointers");

namespace {

constexpr int kDefaultCharHeight = 12;  // lfHeight 0

// Filled by LayoutOf from a surface's pixel format. A memory DC leaves it at its defaults, since
// bitmap pixels are reached without it.
struct PixelLayout {
    int bytes = 0;
    bool palettised = false;
    // The same conversion as the DirectDraw blits use.
    base_pixels::PixelCodec codec;
};

// Bitmaps from GdiCreateBitmap have no kind here because they live in Tables::bitmaps. A bitmap
// handle found among the objects is therefore the stock one.
enum class ObjKind { Font, Brush, Pen, StockBitmap };

// One record serves all kinds: font counts for Font, color for Brush and Pen, and nullBrush for
// Brush.
struct GdiObject {
    ObjKind kind = ObjKind::Brush;
    // DeleteObject reports success for a stock object but leaves it in the table.
    bool stock = false;
    LOGFONT font{};
    COLORREF color = 0;
    bool nullBrush = false;
};

// Holds handles rather than pointers, so an object deleted while selected leaves a handle whose
// lookup fails, not a dangling pointer. With surface set, target and layout describe the pixels
// and bitmap stays null; otherwise bitmap names them.
struct DcState {
    bool surface = false;
    // A copy of the caller's description. The pixel memory it points to is not owned and has to
    // outlive the DC.
    base_pixels::PixelBuffer target{};
    PixelLayout layout{};
    HGDIOBJ bitmap = nullptr;
    HGDIOBJ font = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ pen = nullptr;
    COLORREF textColor = 0x000000;
    COLORREF bkColor = 0xFFFFFF;
    int bkMode = OPAQUE;
};

using FontKey = std::tuple<std::string, int, bool, bool>;

// Pointers to entries of dcs and objects survive insertions, as unordered_map keeps its nodes in
// place, but not the erasing of that entry. They are meant for use under the lock.
struct Tables {
    std::mutex lock;
    std::unordered_map<HDC, DcState> dcs;
    std::unordered_map<HGDIOBJ, GdiObject> objects;
    // Apart from the objects: a bitmap's memory must not move while its
    // holder works on it.
    std::unordered_map<HGDIOBJ, std::unique_ptr<GdiBitmapBits>> bitmaps;
    // Faces opened through the backend, which has no way to close one.
    std::map<FontKey, backend::FontId> fonts;
    // Starts above the 32-bit range, hence the assertion on pointer size. It only grows, so a
    // handle value is not given out twice and a stale handle misses its lookup instead of hitting
    // a newer object.
    uintptr_t next = uintptr_t{0x6D} << 40;
    // Indexed by the stock object constants. A slot that MakeStockObjects does not fill stays
    // null, and GetStockObject returns that null.
    HGDIOBJ stock[18] = {};
    HGDIOBJ stockBitmap = nullptr;
};

HGDIOBJ NewHandle(Tables& t) {
    t.next += 16;
    return reinterpret_cast<HGDIOBJ>(t.next);
}

HGDIOBJ AddObject(Tables& t, const GdiObject& object) {
    const HGDIOBJ h = NewHandle(t);
    t.objects[h] = object;
    return h;
}

// Copies at most LF_FACESIZE - 1 characters, so a longer face name is cut.
LOGFONT MakeLogFont(const char* face, LONG height, LONG weight) {
    LOGFONT f;
    f.lfHeight = height;
    f.lfWeight = weight;
    std::strncpy(f.lfFaceName, face, LF_FACESIZE - 1);
    return f;
}

// Runs inside the one-time initialisation in GetTables, before another caller can see the tables,
// so it needs no lock.
void MakeStockObjects(Tables& t) {
    auto brush = [&](int index, COLORREF color, bool null) {
        GdiObject o;
        o.kind = ObjKind::Brush;
        o.stock = true;
        o.color = color;
        o.nullBrush = null;
        t.stock[index] = AddObject(t, o);
    };
    brush(WHITE_BRUSH, 0xFFFFFF, false);
    brush(LTGRAY_BRUSH, 0xC0C0C0, false);
    brush(GRAY_BRUSH, 0x808080, false);
    brush(DKGRAY_BRUSH, 0x404040, false);
    brush(BLACK_BRUSH, 0x000000, false);
    brush(NULL_BRUSH, 0, true);
    for (int index : {WHITE_PEN, BLACK_PEN, NULL_PEN}) {
        GdiObject o;
        o.kind = ObjKind::Pen;
        o.stock = true;
        o.color = index == WHITE_PEN ? 0xFFFFFF : 0;
        t.stock[index] = AddObject(t, o);
    }
    auto font = [&](int index, const LOGFONT& f) {
        GdiObject o;
        o.kind = ObjKind::Font;
        o.stock = true;
        o.font = f;
        t.stock[index] = AddObject(t, o);
    };
    // Negative heights are character heights, which FaceOf opens at that pixel size without
    // measuring. The three fixed fonts share this description but get separate handles.
    const LOGFONT fixed = MakeLogFont("Courier New", -13, FW_NORMAL);
    font(OEM_FIXED_FONT, fixed);
    font(ANSI_FIXED_FONT, fixed);
    font(SYSTEM_FIXED_FONT, fixed);
    font(ANSI_VAR_FONT, MakeLogFont("MS Sans Serif", -11, FW_NORMAL));
    font(SYSTEM_FONT, MakeLogFont("MS Sans Serif", -13, FW_BOLD));
    font(DEVICE_DEFAULT_FONT, MakeLogFont("MS Sans Serif", -13, FW_BOLD));
    font(DEFAULT_GUI_FONT, MakeLogFont("MS Sans Serif", -11, FW_NORMAL));
    GdiObject bitmap;
    bitmap.kind = ObjKind::StockBitmap;
    bitmap.stock = true;
    t.stockBitmap = AddObject(t, bitmap);
}

// The language runs the initialiser of a local static once, even with several threads arriving
// together. The tables are not deleted, so handles still resolve while other static objects are
// destroyed at exit.
Tables& GetTables() {
    static Tables* tables = [] {
        auto* t = new Tables;
        MakeStockObjects(*t);
        return t;
    }();
    return *tables;
}

// Returns a pointer into the table, good until that DC is erased; null for a null or unknown
// handle.
DcState* FindDc(Tables& t, HDC dc) {
    if (dc == nullptr) {
        return nullptr;
    }
    const auto it = t.dcs.find(dc);
    return it == t.dcs.end() ? nullptr : &it->second;
}

// Also returns null for a bitmap made by GdiCreateBitmap. SelectObject, GetObject and ViewOf rely
// on that to tell it from the stock bitmap.
GdiObject* FindObject(Tables& t, HGDIOBJ h) {
    if (h == nullptr) {
        return nullptr;
    }
    const auto it = t.objects.find(h);
    return it == t.objects.end() ? nullptr : &it->second;
}

// COLORREF keeps red in the low byte while the pixel code keeps blue there, so the outer bytes
// swap: 0x112233 becomes 0x332211. The top byte is dropped, leaving alpha 0.
uint32_t ArgbOfColorRef(COLORREF c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
COLORREF ColorRefOfArgb(uint32_t argb) {
    return ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16);
}

// The key holds the face in lower case, so names differing only in ASCII case share one backend
// face. Each distinct size, weight flag and slant adds an entry that stays.
backend::FontId OpenCached(Tables& t, const std::string& face, int pixels, bool bold, bool italic) {
    const FontKey key{base_ascii::LowerCase(face), pixels, bold, italic};
    const auto it = t.fonts.find(key);
    if (it != t.fonts.end()) {
        return it->second;
    }
    const backend::FontId id = backend::OpenFont(face, pixels, bold, italic);
    // A failed open is not remembered, so the next use of the same font asks the backend again.
    if (id != 0) {
        t.fonts.emplace(key, id);
    }
    return id;
}

// The backend face for a LOGFONT. A positive height is the cell height, so
// the character height is scaled down by the face's own line height.
backend::FontId FaceOf(Tables& t, const LOGFONT& f) {
    const size_t nameLength = strnlen(f.lfFaceName, LF_FACESIZE);
    std::string face(f.lfFaceName, nameLength);
    if (face.empty()) {
        face = "MS Sans Serif";
    }
    const bool bold = f.lfWeight >= 600;
    const bool italic = f.lfItalic != 0;
    // A negative height gives the character height directly: -13 opens the face at 13 pixels.
    if (f.lfHeight < 0) {
        return OpenCached(t, face, std::min<LONG>(-f.lfHeight, 4096), bold, italic);
    }
    // The cap also keeps cell * cell below within an int: 4096 * 4096 is 16777216.
    const int cell = f.lfHeight == 0 ? 0 : std::min<LONG>(f.lfHeight, 4096);
    if (cell == 0) {
        return OpenCached(t, face, kDefaultCharHeight, bold, italic);
    }
    // The line height is unknown until a face is open, so the face is first opened at the full
    // cell height and measured.
    const backend::FontId first = OpenCached(t, face, cell, bold, italic);
    if (first == 0) {
        return 0;
    }
    int w = 0, h = 0;
    backend::MeasureText(first, "Hg", w, h);
    if (h <= cell) {
        return first;
    }
    // Shrinks in proportion to the overshoot: a cell of 20 that measures 25 reopens at 20 * 20 /
    // 25 = 16. Here h is greater than cell, which is at least 1, so the division cannot be by
    // zero. The lower bound of 1 catches tiny cells whose quotient is 0.
    return OpenCached(t, face, std::max(1, cell * cell / h), bold, italic);
}

// The face of the font selected into a DC; a font deleted while selected
// draws as the system font.
backend::FontId SelectedFace(Tables& t, const DcState& dc) {
    const GdiObject* f = FindObject(t, dc.font);
    if (f == nullptr || f->kind != ObjKind::Font) {
        // Stock fonts are not erased by DeleteObject, so this lookup finds an entry and f is not
        // null below.
        f = FindObject(t, t.stock[SYSTEM_FONT]);
    }
    return FaceOf(t, f->font);
}

// ---- Pixel access ---------------------------------------------------------------

// What a DC draws on, resolved for one call.
struct View {
    GdiBitmapBits* bitmap = nullptr;
    // Set for any known DC, even one with nothing to draw on. BitBlt uses this to tell a bad
    // handle, which fails, from a stock bitmap, which succeeds without copying.
    const DcState* dc = nullptr;
    int width = 0;
    int height = 0;

    // Has to hold before the pixel accessors are used: without a bitmap they read through dc and
    // its layout.
    bool Valid() const { return bitmap != nullptr || (dc != nullptr && dc->surface); }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    // An 8-bit surface, or a palettised bitmap with its indices.
    bool SurfaceIndexed() const { return bitmap == nullptr && dc->layout.palettised; }
    // Differs from SurfaceIndexed in accepting bitmaps. A bitmap can supply indices, but writes to
    // one go through GdiStorePixel so that its indices and colours stay in step.
    bool SourceIndexed() const {
        return bitmap != nullptr ? !bitmap->indices.empty() : dc->layout.palettised;
    }
    bool HasAlpha() const {
        return bitmap != nullptr ? bitmap->bits_per_pixel == 32 : dc->layout.codec.AlphaMask() != 0;
    }
    // For surfaces only, with no bounds check, so callers clip or test Inside first. The products
    // are widened before multiplying. With a pitch of 2048 and 2 bytes per pixel, (3, 2) lies at
    // byte 2 * 2048 + 3 * 2 = 4102.
    uint8_t* At(int x, int y) const {
        return static_cast<uint8_t*>(dc->target.bits) +
               static_cast<ptrdiff_t>(y) * dc->target.pitch +
               static_cast<ptrdiff_t>(x) * dc->layout.bytes;
    }
    uint32_t Raw(int x, int y) const { return base_pixels::LoadPixel(At(x, y), dc->layout.bytes); }
    void PutRaw(int x, int y, uint32_t v) const {
        base_pixels::StorePixel(At(x, y), dc->layout.bytes, v);
    }
};

// Has three outcomes: an unknown DC gives a view with a null dc, a DC without a usable bitmap
// gives a dc but size 0 by 0, and otherwise the view is Valid. The view points into the tables, so
// it must not outlive the lock.
View ViewOf(Tables& t, const DcState* dc) {
    View v;
    if (dc == nullptr) {
        return v;
    }
    v.dc = dc;
    if (dc->surface) {
        v.width = dc->target.width;
        v.height = dc->target.height;
        return v;
    }
    if (FindObject(t, dc->bitmap) != nullptr) {
        return v;  // the stock bitmap: nothing to draw on
    }
    // A bitmap deleted while still selected is not found here, and the DC then behaves as if it
    // held the stock bitmap.
    const auto found = t.bitmaps.find(dc->bitmap);
    if (found != t.bitmaps.end()) {
        v.bitmap = found->second.get();
        v.width = v.bitmap->width;
        v.height = v.bitmap->height;
    }
    return v;
}

// 0xAARRGGBB; the alpha byte is meaningful only when the view HasAlpha.
uint32_t ReadArgb(const View& v, int x, int y) {
    // The colour array is read even for a palettised bitmap, which holds resolved colours beside
    // its indices. Rows follow each other without padding.
    if (v.bitmap != nullptr) {
        return v.bitmap->pixels[static_cast<size_t>(y) * v.width + x];
    }
    return v.dc->layout.codec.ToARGB(v.Raw(x, y));
}

int ReadIndex(const View& v, int x, int y) {
    if (v.bitmap != nullptr) {
        return v.bitmap->indices[static_cast<size_t>(y) * v.width + x];
    }
    return static_cast<int>(v.Raw(x, y) & 0xFF);
}

// What happens to the alpha of a written pixel: Keep leaves the target's own, FromSource takes it
// from the written value, Zero clears it. Text, FillRect and SetPixel use Keep; BitBlt chooses
// between the other two.
enum class AlphaRule { Keep, FromSource, Zero };

void WriteArgb(const View& v, int x, int y, uint32_t argb, AlphaRule alpha) {
    if (v.bitmap != nullptr) {
        uint32_t a = 0;
        if (alpha == AlphaRule::FromSource) {
            a = argb & 0xFF000000u;
        } else if (alpha == AlphaRule::Keep) {
            a = v.bitmap->pixels[static_cast<size_t>(y) * v.width + x] & 0xFF000000u;
        }
        // GdiStorePixel makes the final choice: it drops the alpha again unless the bitmap is 32
        // bits deep, and matches the colour to the table of a palettised one.
        GdiStorePixel(*v.bitmap, static_cast<size_t>(y) * v.width + x, (argb & 0xFFFFFF) | a);
        return;
    }
    const base_pixels::PixelCodec& codec = v.dc->layout.codec;
    uint32_t raw = codec.FromARGB(argb);
    // On a palettised surface the raw value is an index, so it has no alpha bits to mask.
    // Elsewhere the converted alpha is cleared first; with Keep, writing white over 0x80123456 in
    // an 8-8-8-8 layout gives 0x80FFFFFF.
    if (!codec.Palettised() && alpha != AlphaRule::FromSource) {
        const uint32_t alphaMask = codec.AlphaMask();
        raw &= ~alphaMask;
        if (alpha == AlphaRule::Keep) {
            raw |= v.Raw(x, y) & alphaMask;
        }
    }
    v.PutRaw(x, y, raw);
}

// Clips the rectangle (x0, y0)..(x1, y1) to the view; false when nothing is left.
bool ClipRect(const View& v, int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) {
    // The right and bottom edges are exclusive: (-5, 0)..(10, 4) on an 8 by 8 view becomes (0,
    // 0)..(8, 4). Callers add sizes to positions in 64 bits, so a far-off rectangle does not wrap
    // around into view.
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, v.width);
    y1 = std::min<int64_t>(y1, v.height);
    return x0 < x1 && y0 < y1;
}

// Needs no Valid check from its callers: a view without pixels is 0 by 0, so ClipRect rejects it
// before a pixel is touched. An inverted rectangle ends the same way.
void Fill(const View& v, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t argb,
          AlphaRule alpha) {
    if (!ClipRect(v, x0, y0, x1, y1)) {
        return;
    }
    for (int64_t y = y0; y < y1; ++y) {
        for (int64_t x = x0; x < x1; ++x) {
            WriteArgb(v, static_cast<int>(x), static_cast<int>(y), argb, alpha);
        }
    }
}

// Works on a copy of the format so that missing details can be filled in for the codec. An
// unsupported depth returns false and leaves l untouched.
bool LayoutOf(const DDPIXELFORMAT& format, const PALETTEENTRY* palette, PixelLayout& l) {
    DDPIXELFORMAT f = format;
    const DWORD bits = f.dwRGBBitCount;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return false;
    }
    l.bytes = static_cast<int>(bits / 8);
    if (bits == 8) {
        l.palettised = true;
        // Depth 8 is treated as palettised whether or not the caller's format carries the flag, so
        // the flag is set to match.
        f.dwFlags |= DDPF_PALETTEINDEXED8;
    } else if ((f.dwRBitMask | f.dwGBitMask | f.dwBBitMask) == 0) {
        // No masks given: the usual 5-6-5 or 8-8-8 layout of that depth.
        if (bits == 16) {
            f.dwRBitMask = 0xF800, f.dwGBitMask = 0x07E0, f.dwBBitMask = 0x001F;
        } else {
            f.dwRBitMask = 0xFF0000, f.dwGBitMask = 0x00FF00, f.dwBBitMask = 0x0000FF;
        }
    }
    l.codec = base_pixels::PixelCodec(f, palette);
    return true;
}

}  // namespace

// ---- Bitmap objects -------------------------------------------------------------------

HBITMAP GdiCreateBitmap() {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    const HGDIOBJ h = NewHandle(t);
    // The entry starts as a default GdiBitmapBits; no size or pixels are set here.
    t.bitmaps.emplace(h, std::make_unique<GdiBitmapBits>());
    return static_cast<HBITMAP>(h);
}

// Frees the memory, so pointers obtained from GdiBitmapMemory become invalid. DCs that still have
// the bitmap selected are not changed; ViewOf simply stops finding it.
void GdiDeleteBitmap(HBITMAP bitmap) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    t.bitmaps.erase(bitmap);
}

// The lock ends with this call, so the mutex does not cover work done through the returned
// pointer. The pointer stays good until GdiDeleteBitmap.
GdiBitmapBits* GdiBitmapMemory(HBITMAP bitmap) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto found = t.bitmaps.find(bitmap);
    return found == t.bitmaps.end() ? nullptr : found->second.get();
}

// Picks the entry with the smallest squared RGB distance; on a tie the lower index wins, and an
// empty table gives 0. With black at 0 and white at 1, 0x808080 is 3 * 128 * 128 = 49152 from
// black and 48387 from white, so the result is 1.
uint8_t GdiNearestColor(const std::vector<RGBQUAD>& table, uint32_t rgb) {
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    int best = 0;
    int bestDistance = 1 << 30;
    // Entries past 255 are ignored because the result has to fit in one byte.
    for (size_t i = 0; i < table.size() && i < 256; ++i) {
        const int dr = r - table[i].rgbRed, dg = g - table[i].rgbGreen, db = b - table[i].rgbBlue;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
            if (d == 0) {
                break;
            }
        }
    }
    return static_cast<uint8_t>(best);
}

// Keeps both arrays of a palettised bitmap in agreement: the index is stored along with the
// table's colour, not the colour asked for. The position is not checked, so callers clip first.
void GdiStorePixel(GdiBitmapBits& bitmap, size_t at, uint32_t argb) {
    if (!bitmap.indices.empty() && !bitmap.color_table.empty()) {
        const uint8_t index = GdiNearestColor(bitmap.color_table, argb);
        const RGBQUAD& q = bitmap.color_table[index];
        bitmap.indices[at] = index;
        bitmap.pixels[at] = (uint32_t{q.rgbRed} << 16) | (uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
    } else {
        bitmap.pixels[at] = bitmap.bits_per_pixel == 32 ? argb : (argb & 0xFFFFFF);
    }
}

// ---- Surface DCs ----------------------------------------------------------------------

HDC CreateSurfaceDC(const base_pixels::PixelBuffer& target) {
    PixelLayout layout;
    // The order matters: LayoutOf fills in layout.bytes, which the pitch test then uses. A row
    // must hold all its pixels, so a width of 100 at 16 bits needs a pitch of at least 200, and a
    // negative pitch is refused.
    if (target.bits == nullptr || target.width <= 0 || target.height <= 0 ||
        !LayoutOf(target.format, target.palette, layout) ||
        int64_t{target.pitch} < int64_t{target.width} * layout.bytes) {
        return nullptr;
    }
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    DcState dc;
    dc.surface = true;
    dc.target = target;
    dc.layout = layout;
    dc.font = t.stock[SYSTEM_FONT];
    dc.brush = t.stock[WHITE_BRUSH];
    dc.pen = t.stock[BLACK_PEN];
    const HDC h = static_cast<HDC>(NewHandle(t));
    t.dcs.emplace(h, dc);
    return h;
}

// Ignores an unknown handle or a memory DC without a report; DeleteDC in turn refuses a surface
// DC. The surface memory itself is left alone.
void DeleteSurfaceDC(HDC dc) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    const DcState* state = FindDc(t, dc);
    if (state != nullptr && state->surface) {
        t.dcs.erase(dc);
    }
}

// ---- Device contexts ----------------------------------------------------------------------

HDC CreateCompatibleDC(HDC dc) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    // The given DC is only checked for existence. Nothing is copied from it, and the new DC starts
    // with the defaults below.
    if (dc != nullptr && FindDc(t, dc) == nullptr) {
        return nullptr;
    }
    DcState state;
    // Until a real bitmap is selected, the DC can be measured and queried but has no pixels to
    // draw on.
    state.bitmap = t.stockBitmap;
    state.font = t.stock[SYSTEM_FONT];
    state.brush = t.stock[WHITE_BRUSH];
    state.pen = t.stock[BLACK_PEN];
    const HDC h = static_cast<HDC>(NewHandle(t));
    t.dcs.emplace(h, state);
    return h;
}

BOOL DeleteDC(HDC dc) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    const DcState* state = FindDc(t, dc);
    if (state == nullptr || state->surface) {
        return 0;
    }
    t.dcs.erase(dc);
    return 1;
}

// Puts the object into the slot for its kind and returns that slot's earlier handle, so the caller
// can select it back later. Null means nothing changed.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    DcState* state = FindDc(t, dc);
    if (state == nullptr || object == nullptr) {
        return nullptr;
    }
    HGDIOBJ* slot = nullptr;
    if (const GdiObject* o = FindObject(t, object)) {
        switch (o->kind) {
            case ObjKind::Font:
                slot = &state->font;
                break;
            case ObjKind::Brush:
                slot = &state->brush;
                break;
            case ObjKind::Pen:
                slot = &state->pen;
                break;
            case ObjKind::StockBitmap:
                // A surface DC takes neither the stock bitmap nor, below, any other, because its
                // pixels are fixed to target.
                slot = state->surface ? nullptr : &state->bitmap;
                break;
        }
    } else if (!state->surface && t.bitmaps.count(object) != 0) {
        slot = &state->bitmap;
    }
    if (slot == nullptr) {
        return nullptr;
    }
    const HGDIOBJ previous = *slot;
    *slot = object;
    return previous;
}

// Covers fonts, brushes and pens. A handle from GdiCreateBitmap is not in this table, so it
// returns 0 and the bitmap stays until GdiDeleteBitmap.
BOOL DeleteObject(HGDIOBJ object) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    const GdiObject* o = FindObject(t, object);
    if (o == nullptr) {
        return 0;
    }
    if (!o->stock) {
        t.objects.erase(object);
    }
    return 1;
}

// Takes no lock: the stock array is filled before GetTables first returns and is not written
// afterwards.
HGDIOBJ GetStockObject(int index) {
    Tables& t = GetTables();
    if (index < 0 || index >= static_cast<int>(std::size(t.stock))) {
        return nullptr;
    }
    return t.stock[index];
}

HGDIOBJ GetCurrentObject(HDC dc, UINT kind) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    const DcState* state = FindDc(t, dc);
    if (state == nullptr) {
        return nullptr;
    }
    switch (kind) {
        case OBJ_PEN:
            return state->pen;
        case OBJ_BRUSH:
            return state->brush;
        case OBJ_FONT:
            return state->font;
        case OBJ_BITMAP:
            // Null for a surface DC, which has no bitmap selected.
            return state->bitmap;
        default:
            return nullptr;
    }
}

// A null out asks for the size needed. A buffer that is too small gets nothing and yields 0, as do
// brushes, pens and unknown handles.
int GetObject(HGDIOBJ object, int size, void* out) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    BITMAP bm;
    if (const GdiObject* o = FindObject(t, object)) {
        if (o->kind == ObjKind::Font) {
            if (out == nullptr) {
                return sizeof(LOGFONT);
            }
            if (size < static_cast<int>(sizeof(LOGFONT))) {
                return 0;
            }
            std::memcpy(out, &o->font, sizeof(LOGFONT));
            return sizeof(LOGFONT);
        }
        if (o->kind != ObjKind::StockBitmap) {
            return 0;
        }
        bm.bmWidth = 1;
        bm.bmHeight = 1;
        bm.bmWidthBytes = 2;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = 1;
    } else {
        const auto found = t.bitmaps.find(object);
        if (found == t.bitmaps.end()) {
            return 0;
        }
        GdiBitmapBits* bitmap = found->second.get();
        const int bits = bitmap->bits_per_pixel;
        bm.bmWidth = bitmap->width;
        bm.bmHeight = bitmap->height;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = static_cast<WORD>(bits);
        // Indices are stored without row padding, so the row length is the plain width. Here and
        // in the 32-bit case bmBits points into the bitmap's own vector and goes stale once that
        // is resized or freed.
        if (bits == 8 && !bitmap->indices.empty()) {
            bm.bmWidthBytes = bm.bmWidth;
            bm.bmBits = bitmap->indices.data();
        } else if (bits == 32) {
            bm.bmWidthBytes = bm.bmWidth * 4;
            bm.bmBits = bitmap->pixels.data();
        } else {
            // Rounds a row up to a whole number of 16-bit words: 5 pixels of 24 bits are 120 bits,
            // (120 + 15) / 16 = 8 words, so 16 bytes.
            bm.bmWidthBytes = ((bm.bmWidth * bits + 15) / 16) * 2;
        }
    }
    if (out == nullptr) {
        return sizeof(BITMAP);
    }
    if (size < static_cast<int>(sizeof(BITMAP))) {
        return 0;
    }
    std::memcpy(out, &bm, sizeof(BITMAP));
    return sizeof(BITMAP);
}

UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colors) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    const View v = ViewOf(t, FindDc(t, dc));
    if (v.bitmap == nullptr || colors == nullptr) {
        return 0;
    }
    const std::vector<RGBQUAD>& table = v.bitmap->color_table;
    // Must come before the subtraction below, which is unsigned and would wrap for a start past
    // the end. With 16 entries, start 10 and count 256, 6 are copied.
    if (start >= table.size()) {
        return 0;
    }
    const UINT n = std::min<UINT>(count, static_cast<UINT>(table.size()) - start);
    std::copy_n(table.begin() + start, n, colors);
    return n;
}

BOOL BitBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    const View d = ViewOf(t, FindDc(t, dest));
    if (d.dc == nullptr || w < 0 || h < 0) {
        return 0;
    }
    // These two operations need no source, so they are handled before src is looked up and it may
    // be null.
    if (rop == BLACKNESS || rop == WHITENESS) {
        Fill(d, x, y, int64_t{x} + w, int64_t{y} + h, rop == BLACKNESS ? 0 : 0xFFFFFF,
             AlphaRule::Zero);
        return 1;
    }
    if (rop != SRCCOPY) {
        return 0;
    }
    const View s = ViewOf(t, FindDc(t, src));
    if (s.dc == nullptr) {
        return 0;
    }
    if (!d.Valid() || !s.Valid()) {
        return 1;  // a stock bitmap on either side: nothing to copy
    }
    // Clip against the source first, then the destination, moving both corners together.
    int64_t dx = x, dy = y, srcX = sx, srcY = sy, cw = w, ch = h;
    // A negative source start skips columns that do not exist and shifts the destination by as
    // many: x 2, sx -3, w 10 becomes dx 5, srcX 0, cw 7.
    if (srcX < 0) {
        dx -= srcX, cw += srcX, srcX = 0;
    }
    if (srcY < 0) {
        dy -= srcY, ch += srcY, srcY = 0;
    }
    // The reverse case: dx -4 with srcX 0 and cw 10 becomes dx 0, srcX 4, cw 6. The source start
    // only grows here, so it cannot turn negative again.
    if (dx < 0) {
        srcX -= dx, cw += dx, dx = 0;
    }
    if (dy < 0) {
        srcY -= dy, ch += dy, dy = 0;
    }
    // Trims the far edges against both sides. The result is zero or negative when a start lies
    // beyond its edge, and the next test treats that as success with nothing to copy.
    cw = std::min({cw, s.width - srcX, d.width - dx});
    ch = std::min({ch, s.height - srcY, d.height - dy});
    if (cw <= 0 || ch <= 0) {
        return 1;
    }
    // Read the whole block first: source and destination may be the same pixels.
    const size_t n = static_cast<size_t>(cw) * static_cast<size_t>(ch);
    // When both sides are indexed and the target is a surface, the numbers are copied as they are
    // and the two palettes are not compared.
    const bool indices = d.SurfaceIndexed() && s.SourceIndexed();
    std::vector<uint32_t> block(n);
    for (int64_t row = 0; row < ch; ++row) {
        for (int64_t col = 0; col < cw; ++col) {
            const int px = static_cast<int>(srcX + col), py = static_cast<int>(srcY + row);
            block[static_cast<size_t>(row * cw + col)] =
                indices ? static_cast<uint32_t>(ReadIndex(s, px, py)) : ReadArgb(s, px, py);
        }
    }
    // A source without alpha has no meaningful top byte, so the target's alpha is cleared instead
    // of filled from it.
    const AlphaRule alpha = s.HasAlpha() ? AlphaRule::FromSource : AlphaRule::Zero;
    // Remembers palette matches for this one call, so the codec converts each distinct colour
    // once. Alpha is left out of the key because it does not affect the match.
    std::unordered_map<uint32_t, uint8_t> nearest;
    for (int64_t row = 0; row < ch; ++row) {
        for (int64_t col = 0; col < cw; ++col) {
            const int px = static_cast<int>(dx + col), py = static_cast<int>(dy + row);
            const uint32_t value = block[static_cast<size_t>(row * cw + col)];
            if (indices) {
                d.PutRaw(px, py, value & 0xFF);
            } else if (d.SurfaceIndexed()) {
                auto it = nearest.find(value & 0xFFFFFF);
                if (it == nearest.end()) {
                    it = nearest
                             .emplace(value & 0xFFFFFF,
                                      static_cast<uint8_t>(d.dc->layout.codec.FromARGB(value)))
                             .first;
                }
                d.PutRaw(px, py, it->second);
            } else {
                WriteArgb(d, px, py, value, alpha);
            }
        }
    }
    return 1;
}

COLORREF GetPixel(HDC dc, int x, int y) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    const View v = ViewOf(t, FindDc(t, dc));
    if (!v.Valid() || !v.Inside(x, y)) {
        return CLR_INVALID;
    }
    return ColorRefOfArgb(ReadArgb(v, x, y));
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    const View v = ViewOf(t, FindDc(t, dc));
    if (!v.Valid() || !v.Inside(x, y)) {
        return CLR_INVALID;
    }
    WriteArgb(v, x, y, ArgbOfColorRef(color), AlphaRule::Keep);
    // Reads the pixel back, so the caller gets the colour actually stored, which can differ on a
    // palettised or 16-bit target.
    return ColorRefOfArgb(ReadArgb(v, x, y));
}

// Returns the previous mode, or 0 without a change for an unknown DC or mode.
int SetBkMode(HDC dc, int mode) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    DcState* state = FindDc(t, dc);
    if (state == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) {
        return 0;
    }
    const int previous = state->bkMode;
    state->bkMode = mode;
    return previous;
}

int GetBkMode(HDC dc) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    const DcState* state = FindDc(t, dc);
    return state == nullptr ? 0 : state->bkMode;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    DcState* state = FindDc(t, dc);
    if (state == nullptr) {
        return CLR_INVALID;
    }
    const COLORREF previous = state->bkColor;
    // The top byte is dropped, so the value handed back by a later call is a plain colour.
    state->bkColor = color & 0xFFFFFF;
    return previous;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    DcState* state = FindDc(t, dc);
    if (state == nullptr) {
        return CLR_INVALID;
    }
    const COLORREF previous = state->textColor;
    state->textColor = color & 0xFFFFFF;
    return previous;
}

BOOL TextOut(HDC dc, int x, int y, const char* text, int length) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    const DcState* state = FindDc(t, dc);
    if (state == nullptr || length < 0 || (text == nullptr && length > 0)) {
        return 0;
    }
    if (length == 0) {
        return 1;
    }
    // The font is resolved before the target, so a missing face is reported as failure even on a
    // DC with no pixels.
    const backend::FontId face = SelectedFace(t, *state);
    if (face == 0) {
        return 0;
    }
    const View v = ViewOf(t, state);
    if (!v.Valid()) {
        return 1;
    }
    const std::string s(text, static_cast<size_t>(length));
    // The background has to be painted before the glyphs, since partly covered pixels blend with
    // what they find underneath.
    if (state->bkMode == OPAQUE) {
        int bw = 0, bh = 0;
        backend::MeasureText(face, s, bw, bh);
        Fill(v, x, y, int64_t{x} + bw, int64_t{y} + bh, ArgbOfColorRef(state->bkColor),
             AlphaRule::Keep);
    }
    int w = 0, h = 0;
    const std::vector<uint8_t> coverage = backend::RenderText(face, s, w, h);
    // Also makes sure that the buffer holds w * h bytes, which the row arithmetic below depends
    // on.
    if (w <= 0 || h <= 0 || coverage.size() < static_cast<size_t>(w) * static_cast<size_t>(h)) {
        return 1;
    }
    const uint32_t ink = ArgbOfColorRef(state->textColor);
    int64_t x0 = x, y0 = y, x1 = int64_t{x} + w, y1 = int64_t{y} + h;
    if (!ClipRect(v, x0, y0, x1, y1)) {
        return 1;
    }
    for (int64_t py = y0; py < y1; ++py) {
        const uint8_t* row = coverage.data() + static_cast<size_t>(py - y) * w;
        for (int64_t px = x0; px < x1; ++px) {
            const uint32_t c = row[px - x];
            if (c == 0) {
                continue;
            }
            const int ix = static_cast<int>(px), iy = static_cast<int>(py);
            uint32_t out = ink;
            // Full coverage writes the ink as it is. Partial coverage mixes each channel, with 127
            // added to round to nearest: white ink over black at c 128 gives (255 * 128 + 127) /
            // 255 = 128.
            if (c < 255) {
                const uint32_t under = ReadArgb(v, ix, iy);
                out = 0;
                for (int shift = 0; shift <= 16; shift += 8) {
                    const uint32_t a = (under >> shift) & 0xFF, b = (ink >> shift) & 0xFF;
                    out |= ((a * (255 - c) + b * c + 127) / 255) << shift;
                }
            }
            WriteArgb(v, ix, iy, out, AlphaRule::Keep);
        }
    }
    return 1;
}

// Measures with the same face that TextOut would draw with. Bad arguments leave *size untouched,
// while a font that cannot be opened sets it to zero.
BOOL GetTextExtentPoint32(HDC dc, const char* text, int length, SIZE* size) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    const DcState* state = FindDc(t, dc);
    if (state == nullptr || size == nullptr || length < 0 || (text == nullptr && length > 0)) {
        return 0;
    }
    const backend::FontId face = SelectedFace(t, *state);
    if (face == 0) {
        *size = SIZE{};
        return 0;
    }
    int w = 0, h = 0;
    if (length == 0) {
        // An empty text is as high as any other line.
        backend::MeasureText(face, "Hg", w, h);
        w = 0;
    } else {
        backend::MeasureText(face, std::string(text, static_cast<size_t>(length)), w, h);
    }
    size->cx = w;
    size->cy = h;
    return 1;
}

// Only stores the description. The backend face is opened when text is first measured or drawn
// with it, so a valid handle does not prove that the face exists.
HFONT CreateFontIndirect(const LOGFONT* font) {
    if (font == nullptr) {
        return nullptr;
    }
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    GdiObject o;
    o.kind = ObjKind::Font;
    o.font = *font;
    // Ends the name inside its array even if the caller filled every byte.
    o.font.lfFaceName[LF_FACESIZE - 1] = '\0';
    return static_cast<HFONT>(AddObject(t, o));
}

// Takes no lock itself, because CreateFontIndirect does. FaceOf looks at the height, weight,
// italic flag and face name; the other values are stored and come back through GetObject.
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                 DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, const char* faceName) {
    LOGFONT f;
    f.lfHeight = height;
    f.lfWidth = width;
    f.lfEscapement = escapement;
    f.lfOrientation = orientation;
    f.lfWeight = weight;
    f.lfItalic = static_cast<BYTE>(italic != 0);
    f.lfUnderline = static_cast<BYTE>(underline != 0);
    f.lfStrikeOut = static_cast<BYTE>(strikeOut != 0);
    f.lfCharSet = static_cast<BYTE>(charSet);
    f.lfOutPrecision = static_cast<BYTE>(outPrecision);
    f.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    f.lfQuality = static_cast<BYTE>(quality);
    f.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    if (faceName != nullptr) {
        std::strncpy(f.lfFaceName, faceName, LF_FACESIZE - 1);
    }
    return CreateFontIndirect(&f);
}

HBRUSH CreateSolidBrush(COLORREF color) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    GdiObject o;
    o.kind = ObjKind::Brush;
    o.color = color & 0xFFFFFF;
    return static_cast<HBRUSH>(AddObject(t, o));
}

// Paints with the brush passed in, not the one selected into the DC. The right and bottom edges
// are excluded, and a null brush or an empty rectangle counts as success.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    const DcState* state = FindDc(t, dc);
    const GdiObject* b = FindObject(t, brush);
    if (state == nullptr || rect == nullptr || b == nullptr || b->kind != ObjKind::Brush) {
        return 0;
    }
    if (!b->nullBrush) {
        Fill(ViewOf(t, state), rect->left, rect->top, rect->right, rect->bottom,
             ArgbOfColorRef(b->color), AlphaRule::Keep);
    }
    return 1;
}

int GetDeviceCaps(HDC dc, int index) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    const DcState* state = FindDc(t, dc);
    if (state == nullptr) {
        return 0;
    }
    const View v = ViewOf(t, state);
    switch (index) {
        case BITSPIXEL:
            if (state->surface) {
                return static_cast<int>(state->target.format.dwRGBBitCount);
            }
            // The stock bitmap: a DC compatible with the 32-bit desktop.
            return v.bitmap != nullptr ? v.bitmap->bits_per_pixel : 32;
        case HORZRES:
            // Without pixels to draw on, the DC reports the 1 by 1 size of the stock bitmap,
            // matching GetObject.
            return v.Valid() ? v.width : 1;
        case VERTRES:
            return v.Valid() ? v.height : 1;
        case LOGPIXELSX:
        case LOGPIXELSY:
            // Fixed for every DC, whatever it draws on.
            return 96;
        case PLANES:
            return 1;
        default:
            return 0;
    }
}

// True for memory and surface DCs alike until they are deleted.
bool GdiIsDC(HDC dc) {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> guard(t.lock);
    return FindDc(t, dc) != nullptr;
}
