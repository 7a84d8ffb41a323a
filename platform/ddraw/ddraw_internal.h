// Shared by the software DirectDraw's sources only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/pixels.h"
#include "platform/ddraw/ddraw.h"

namespace ddraw_impl {

constexpr DWORD kManagedTextureCaps = DDSCAPS2_TEXTUREMANAGE | DDSCAPS2_D3DTEXTUREMANAGE;

// ---- Blits (blit.cpp) ------------------------------------------------------------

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
void StretchBlit(const base_pixels::PixelBuffer& dest, const RECT& destRect, const RECT& clip,
                 const base_pixels::PixelBuffer& src, const RECT& srcRect, const KeyTest& keys);
void FillRect(const base_pixels::PixelBuffer& dest, const RECT& rect, uint32_t raw);
// rect of buffer as 0x00RRGGBB, rows rect-width apart.
std::vector<uint32_t> ToXRGB(const base_pixels::PixelBuffer& buffer, const RECT& rect);

// ---- Failure hook (failure_hook.cpp) ------------------------------------------------

// Counts a call of `method`; true (with result set) when a rule makes it fail.
bool InjectedFailure(const char* method, HRESULT& result);

extern std::atomic<int> liveObjects;
extern std::atomic<int> liveSurfaces;

}  // namespace ddraw_impl
