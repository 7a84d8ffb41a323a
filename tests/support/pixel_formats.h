// Pixel formats the tests make surfaces and render targets in, from the
// platform's own format builders.
#pragma once

#include "platform/base/pixels.h"

namespace test_support {

using base_pixels::Pal8Format;
using base_pixels::RGBFormat;
using base_pixels::ZBufferFormat;

// Any format, flags as given: luminance, bump, FourCC, or an RGB record the
// builders would not make.
inline DDPIXELFORMAT PixelFormat(DWORD flags, DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a = 0,
                                 DWORD fourCC = 0) {
    DDPIXELFORMAT f = RGBFormat(bits, r, g, b, a);
    f.dwFlags = flags;
    f.dwFourCC = fourCC;
    return f;
}

inline const DDPIXELFORMAT kX8R8G8B8 = RGBFormat(32, 0xFF0000, 0xFF00, 0xFF, 0);
inline const DDPIXELFORMAT kA8R8G8B8 = RGBFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
inline const DDPIXELFORMAT kR8G8B8 = RGBFormat(24, 0xFF0000, 0xFF00, 0xFF, 0);
inline const DDPIXELFORMAT kR5G6B5 = RGBFormat(16, 0xF800, 0x07E0, 0x001F, 0);
inline const DDPIXELFORMAT kX1R5G5B5 = RGBFormat(16, 0x7C00, 0x03E0, 0x001F, 0);
inline const DDPIXELFORMAT kA1R5G5B5 = RGBFormat(16, 0x7C00, 0x03E0, 0x001F, 0x8000);
inline const DDPIXELFORMAT kA4R4G4B4 = RGBFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000);
inline const DDPIXELFORMAT kPal8 = Pal8Format();

}  // namespace test_support
