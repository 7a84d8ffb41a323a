// Shared by the software DirectDraw's sources only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/pixel_codec.h"

namespace ddraw_impl {

// ---- Pixel formats (pixel_format.cpp) ----------------------------------------

DDPIXELFORMAT RGBFormat(DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a);
DDPIXELFORMAT Pal8Format();
DDPIXELFORMAT ZBufferFormat(DWORD depth, DWORD stencil);
// The format of a display mode of that depth: 8 palettised, 16 R5G6B5,
// 24 R8G8B8, 32 X8R8G8B8. Zero dwSize for other depths.
DDPIXELFORMAT DisplayFormat(int bitsPerPixel);
// Bytes per pixel of a format surfaces can have; 0 when not supported.
// 24-bit z-buffers are kept in 32-bit words.
int BytesPerPixel(const DDPIXELFORMAT& format);
bool IsZFormat(const DDPIXELFORMAT& format);
bool IsPalettised(const DDPIXELFORMAT& format);

// ---- Blits (blit.cpp) ------------------------------------------------------------

struct PixelBuffer {
    uint8_t* bits = nullptr;
    int pitch = 0;
    int width = 0;
    int height = 0;
    DDPIXELFORMAT format{};
    const PALETTEENTRY* palette = nullptr;
};

struct KeyTest {
    bool srcKey = false;
    DDCOLORKEY src;
    bool destKey = false;
    DDCOLORKEY dest;
};

bool RectInside(const RECT& r, int width, int height);
bool Intersect(const RECT& a, const RECT& b, RECT& out);
// Copies srcRect of src scaled onto destRect of dest (nearest neighbour,
// sampling each destination pixel's centre), writing only the part of destRect
// inside clip. clip lies inside dest; srcRect inside src. src may be dest
// (overlap is handled).
void StretchBlit(const PixelBuffer& dest, const RECT& destRect, const RECT& clip,
                 const PixelBuffer& src, const RECT& srcRect, const KeyTest& keys);
void FillRect(const PixelBuffer& dest, const RECT& rect, uint32_t raw);
// rect of buffer as 0x00RRGGBB, rows rect-width apart.
std::vector<uint32_t> ToXRGB(const PixelBuffer& buffer, const RECT& rect);

// ---- Failure hook (failure_hook.cpp) ------------------------------------------------

// Counts a call of `method`; true (with result set) when a rule makes it fail.
bool InjectedFailure(const char* method, HRESULT& result);

extern std::atomic<int> liveObjects;
extern std::atomic<int> liveSurfaces;

}  // namespace ddraw_impl
