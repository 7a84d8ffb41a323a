// DirectDraw's pixel-format record sits at the bottom of platform/: the GDI,
// DirectDraw and Direct3D all describe pixels with it.
#pragma once

#include "platform/base/windef.h"

// Eight 32-bit words, the last five with several names each. dwFlags decides which name holds: the
// fifth word is the red mask of an RGB format but the stencil depth of a z-buffer. A default
// record is all zeros, dwSize included, so whoever fills one must set the size.
struct DDPIXELFORMAT {
    DWORD dwSize = 0;
    DWORD dwFlags = 0;
    DWORD dwFourCC = 0;
    union {
        DWORD dwRGBBitCount = 0;
        DWORD dwYUVBitCount;
        DWORD dwZBufferBitDepth;
        DWORD dwAlphaBitDepth;
        DWORD dwLuminanceBitCount;
        DWORD dwBumpBitCount;
    };
    union {
        DWORD dwRBitMask = 0;
        DWORD dwYBitMask;
        DWORD dwStencilBitDepth;
        DWORD dwLuminanceBitMask;
        DWORD dwBumpDuBitMask;
    };
    union {
        DWORD dwGBitMask = 0;
        DWORD dwUBitMask;
        DWORD dwZBitMask;
        DWORD dwBumpDvBitMask;
    };
    union {
        DWORD dwBBitMask = 0;
        DWORD dwVBitMask;
        DWORD dwStencilBitMask;
        DWORD dwBumpLuminanceBitMask;
    };
    union {
        DWORD dwRGBAlphaBitMask = 0;
        DWORD dwYUVAlphaBitMask;
        DWORD dwLuminanceAlphaBitMask;
        DWORD dwRGBZBitMask;
        DWORD dwYUVZBitMask;
    };
};
static_assert(sizeof(DDPIXELFORMAT) == 32);
using TDDPixelFormat_DX6 = DDPIXELFORMAT;

// ---- Pixel format flags (DDPIXELFORMAT::dwFlags) ----------------------------------

constexpr DWORD DDPF_ALPHAPIXELS = 0x00000001;
// Pixels that hold nothing but alpha; alpha stored beside colour is DDPF_ALPHAPIXELS.
constexpr DWORD DDPF_ALPHA = 0x00000002;
constexpr DWORD DDPF_FOURCC = 0x00000004;
constexpr DWORD DDPF_PALETTEINDEXED4 = 0x00000008;
constexpr DWORD DDPF_PALETTEINDEXEDTO8 = 0x00000010;
constexpr DWORD DDPF_PALETTEINDEXED8 = 0x00000020;
// Set on palettised formats too (see Pal8Format), so test the palette bits before reading the
// colour masks.
constexpr DWORD DDPF_RGB = 0x00000040;
constexpr DWORD DDPF_COMPRESSED = 0x00000080;
constexpr DWORD DDPF_RGBTOYUV = 0x00000100;
constexpr DWORD DDPF_YUV = 0x00000200;
constexpr DWORD DDPF_ZBUFFER = 0x00000400;
constexpr DWORD DDPF_PALETTEINDEXED1 = 0x00000800;
constexpr DWORD DDPF_PALETTEINDEXED2 = 0x00001000;
// Colour pixels that carry z bits of their own, unlike the separate depth surface of DDPF_ZBUFFER.
constexpr DWORD DDPF_ZPIXELS = 0x00002000;
// Goes together with DDPF_ZBUFFER, as the stencil bits share the z-buffer's pixels.
constexpr DWORD DDPF_STENCILBUFFER = 0x00004000;
constexpr DWORD DDPF_ALPHAPREMULT = 0x00008000;
constexpr DWORD DDPF_LUMINANCE = 0x00020000;
constexpr DWORD DDPF_BUMPLUMINANCE = 0x00040000;
constexpr DWORD DDPF_BUMPDUDV = 0x00080000;
