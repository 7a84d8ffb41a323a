// DirectDraw 7 records and the result codes the layer tests for. Layouts follow
// the DirectDraw 7 SDK records of the same names; sizes are those of the 32-bit
// platform (DDSURFACEDESC2 is 124 bytes) so that dwSize checks keep their values.
#pragma once

#include "platform/win/windef.h"

constexpr HRESULT DD_OK = 0;
constexpr HRESULT DDERR_WASSTILLDRAWING = static_cast<HRESULT>(0x8876021Cu);

struct DDCOLORKEY {
    DWORD dwColorSpaceLowValue = 0;
    DWORD dwColorSpaceHighValue = 0;
};
static_assert(sizeof(DDCOLORKEY) == 8);

struct DDSCAPS2 {
    DWORD dwCaps = 0;
    DWORD dwCaps2 = 0;
    DWORD dwCaps3 = 0;
    DWORD dwCaps4 = 0;
};
static_assert(sizeof(DDSCAPS2) == 16);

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

#pragma pack(push, 4)
struct DDSURFACEDESC2 {
    DWORD dwSize = 0;
    DWORD dwFlags = 0;
    DWORD dwHeight = 0;
    DWORD dwWidth = 0;
    union {
        LONG lPitch = 0;
        DWORD dwLinearSize;
    };
    union {
        DWORD dwBackBufferCount = 0;
        DWORD dwDepth;
    };
    union {
        DWORD dwMipMapCount = 0;
        DWORD dwRefreshRate;
        DWORD dwSrcVBHandle;
    };
    DWORD dwAlphaBitDepth = 0;
    // On a 64-bit build the surface pointer takes the room of the reserved word
    // and the pointer together, which keeps the record at its 124 bytes.
    union {
        DWORD dwReserved;
        LPVOID lpSurface = nullptr;
    };
    union {
        DDCOLORKEY ddckCKDestOverlay = {};
        DWORD dwEmptyFaceColor;
    };
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    union {
        DDPIXELFORMAT ddpfPixelFormat = {};
        DWORD dwFVF;
    };
    DDSCAPS2 ddsCaps;
    DWORD dwTextureStage = 0;
};
#pragma pack(pop)
static_assert(sizeof(DDSURFACEDESC2) == 124);
