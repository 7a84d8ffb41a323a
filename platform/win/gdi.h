// The GDI subset: bitmap objects that own their pixels, device contexts over
// them (memory DCs) and over the memory of DirectDraw surfaces (surface DCs),
// bitmap copies between them,
// fonts and text, solid fills and single pixels.
//
// Every handle is checked: a deleted or unknown HDC or object makes a call fail
// cleanly (0, FALSE, nullptr or CLR_INVALID) and touches no memory. Handles are
// never reused. The calls may come from any thread; one lock guards the tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/pixels.h"
#include "platform/win/windef.h"

using COLORREF = DWORD;
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

struct HBRUSH__ {
    int unused;
};
using HBRUSH = HBRUSH__*;
struct HPEN__ {
    int unused;
};
using HPEN = HPEN__*;

struct SIZE {
    LONG cx = 0;
    LONG cy = 0;
};
using TSize = SIZE;

struct BITMAP {
    LONG bmType = 0;
    LONG bmWidth = 0;
    LONG bmHeight = 0;
    LONG bmWidthBytes = 0;
    WORD bmPlanes = 0;
    WORD bmBitsPixel = 0;
    LPVOID bmBits = nullptr;
};

constexpr int LF_FACESIZE = 32;
struct LOGFONT {
    LONG lfHeight = 0;  // < 0: character height in pixels; > 0: cell height; 0: default
    LONG lfWidth = 0;
    LONG lfEscapement = 0;
    LONG lfOrientation = 0;
    LONG lfWeight = 0;  // 400 normal, 700 bold; 600 and up draw bold
    BYTE lfItalic = 0;
    BYTE lfUnderline = 0;
    BYTE lfStrikeOut = 0;
    BYTE lfCharSet = 0;
    BYTE lfOutPrecision = 0;
    BYTE lfClipPrecision = 0;
    BYTE lfQuality = 0;
    BYTE lfPitchAndFamily = 0;
    char lfFaceName[LF_FACESIZE] = {};
};
using LOGFONTA = LOGFONT;

constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr BYTE DEFAULT_CHARSET = 1;

// Raster operations: only SRCCOPY copies; BLACKNESS and WHITENESS fill.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// GetDeviceCaps indices.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

// GetStockObject indices.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int OEM_FIXED_FONT = 10;
constexpr int ANSI_FIXED_FONT = 11;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEVICE_DEFAULT_FONT = 14;
constexpr int SYSTEM_FIXED_FONT = 16;
constexpr int DEFAULT_GUI_FONT = 17;

// ---- Bitmap objects ------------------------------------------------------------------

// The memory of a device-independent bitmap: every pixel as 0xAARRGGBB (alpha
// kept only at 32 bits), and for 1, 4 or 8 bits also the palette index of
// each pixel and the colour table. Pixels are kept at 8 bits per channel
// whatever the depth.
struct GdiBitmapBits {
    int32_t width = 0;
    int32_t height = 0;
    int bits_per_pixel = 24;  // as the file had it: 1, 4, 8, 16, 24 or 32
    std::vector<RGBQUAD> color_table;
    std::vector<uint8_t> indices;  // one per pixel, top row first; empty unless palettised
    std::vector<uint32_t> pixels;  // width x height, top row first
};

// A new bitmap object, 0 x 0 at 24 bits. Its holder ends it with
// GdiDeleteBitmap (DeleteObject refuses it); a DC it is selected into then
// draws on nothing.
HBITMAP GdiCreateBitmap();
void GdiDeleteBitmap(HBITMAP bitmap);
// The memory of a bitmap object, or nullptr for any other handle. Valid until
// GdiDeleteBitmap; the holder changes it freely between GDI calls.
GdiBitmapBits* GdiBitmapMemory(HBITMAP bitmap);
// Stores one pixel as drawing does: a palettised bitmap takes the nearest
// entry of its table, the alpha byte stays only at 32 bits.
void GdiStorePixel(GdiBitmapBits& bitmap, size_t at, uint32_t argb);
// The entry of table (at most 256 used) nearest to 0x..RRGGBB; 0 for an empty table.
uint8_t GdiNearestColor(const std::vector<RGBQUAD>& table, uint32_t rgb);

// ---- Surface DCs (for the DirectDraw stand-in) ---------------------------------

// A DC that draws straight into the target's memory. 8-bit targets are
// palettised (without a palette they read and write 3-3-2 RGB); 16, 24 and 32
// bits are RGB by their masks. nullptr for a target without memory, of
// another depth, or whose pitch is too small for its width.
// The target's memory and palette must stay valid until DeleteSurfaceDC.
HDC CreateSurfaceDC(const base_pixels::PixelBuffer& target);
// Ends a DC from CreateSurfaceDC; other DCs are left alone.
void DeleteSurfaceDC(HDC dc);

// ---- Device contexts ---------------------------------------------------------------

// A memory DC: dc nullptr or any live DC. It starts with a 1 x 1 stock bitmap,
// the system font, a white brush, black text on a white opaque background.
HDC CreateCompatibleDC(HDC dc);
// Memory DCs only; the selected objects stay alive.
BOOL DeleteDC(HDC dc);
// Selects a bitmap (from GdiCreateBitmap; memory DCs only), font, brush or pen
// and returns the one it replaces; nullptr when the DC or object is unknown.
// A bitmap may be selected into several DCs at once.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Fonts and brushes. Stock objects and bitmaps (owned by their holder, see
// GdiDeleteBitmap) are not deleted: TRUE for a stock object, FALSE for a bitmap. A deleted font
// still selected into a DC draws as the system font.
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int index);
// The object of that kind selected into the DC, or nullptr.
HGDIOBJ GetCurrentObject(HDC dc, UINT kind);
constexpr UINT OBJ_PEN = 1;
constexpr UINT OBJ_BRUSH = 2;
constexpr UINT OBJ_FONT = 6;
constexpr UINT OBJ_BITMAP = 7;

// BITMAP of a bitmap (bmBitsPixel: its own depth, as the file had it; bmBits:
// the palette indices of an 8-bit bitmap or the 0xAARRGGBB pixels of a 32-bit
// one, top row first, else nullptr) or LOGFONT of a font. With out nullptr the
// record's size; 0 for an unknown object or a too small buffer.
int GetObject(HGDIOBJ object, int size, void* out);
// Entries start.. of the colour table of the bitmap selected into a memory
// DC; the number copied (0 for a bitmap without a table).
UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colors);

// Copies w x h pixels from (sx, sy) of src to (x, y) of dest, clipped to both.
// Each channel is converted by keeping its top bits; a palettised source into
// an 8-bit surface copies its indices, any other source into 8 bits takes the
// nearest palette entry. Alpha comes along only from a 32-bit source with
// alpha (bitmap or surface) into a format with alpha; otherwise it is 0.
BOOL BitBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop);

// COLORREF 0x00BBGGRR. CLR_INVALID outside the DC's pixels.
COLORREF GetPixel(HDC dc, int x, int y);
// The colour as stored, or CLR_INVALID outside. Drawing keeps the alpha bits
// already in the pixel.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);

// Previous values; 0 (CLR_INVALID for colours) on an invalid DC.
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF SetTextColor(HDC dc, COLORREF color);

// (x, y) is the top-left corner of the text's box. The glyphs are blended in
// the text colour over the pixels; in OPAQUE mode the box is first filled
// with the background colour. text is UTF-8, length in bytes.
BOOL TextOut(HDC dc, int x, int y, const char* text, int length);
BOOL GetTextExtentPoint32(HDC dc, const char* text, int length, SIZE* size);

HFONT CreateFontIndirect(const LOGFONT* font);
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                 DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, const char* faceName);
HBRUSH CreateSolidBrush(COLORREF color);
// Right and bottom exclusive; a null brush draws nothing. Returns 0 on failure.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// BITSPIXEL: the target's depth (a memory DC: its bitmap's); HORZRES, VERTRES:
// its size in pixels; LOGPIXELSX/Y 96; PLANES 1. 0 for other indices.
int GetDeviceCaps(HDC dc, int index);

// Whether dc is a live DC.
bool GdiIsDC(HDC dc);
