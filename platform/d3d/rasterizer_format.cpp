// Pixel and z formats: recognising them and reading and writing pixels as ARGB8888.
#include <array>
#include <bit>

#include "platform/d3d/rasterizer.h"

RasterPixelFormat RasterPixelFormatOf(const DDPIXELFORMAT& f) {
    if ((f.dwFlags & DDPF_RGB) == 0 ||
        (f.dwFlags & (DDPF_PALETTEINDEXED8 | DDPF_PALETTEINDEXED4 | DDPF_FOURCC)) != 0) {
        return RasterPixelFormat::Unsupported;
    }
    const DWORD alpha = (f.dwFlags & DDPF_ALPHAPIXELS) ? f.dwRGBAlphaBitMask : 0;
    if (f.dwRGBBitCount == 16) {
        if (f.dwRBitMask == 0xF800 && f.dwGBitMask == 0x07E0 && f.dwBBitMask == 0x001F) {
            return RasterPixelFormat::R5G6B5;
        }
        if (f.dwRBitMask == 0x7C00 && f.dwGBitMask == 0x03E0 && f.dwBBitMask == 0x001F) {
            return alpha == 0x8000 ? RasterPixelFormat::A1R5G5B5 : RasterPixelFormat::X1R5G5B5;
        }
    } else if (f.dwRGBBitCount == 32) {
        if (f.dwRBitMask == 0xFF0000 && f.dwGBitMask == 0xFF00 && f.dwBBitMask == 0xFF) {
            return alpha == 0xFF000000u ? RasterPixelFormat::A8R8G8B8 : RasterPixelFormat::X8R8G8B8;
        }
    }
    return RasterPixelFormat::Unsupported;
}

RasterZFormat RasterZFormatOf(const DDPIXELFORMAT& f) {
    RasterZFormat z;
    if ((f.dwFlags & DDPF_ZBUFFER) == 0) {
        return z;
    }
    const DWORD depth = f.dwZBufferBitDepth;
    DWORD mask = f.dwZBitMask;
    if (depth != 16 && depth != 32) {
        return z;
    }
    if (mask == 0) {
        mask = depth == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    }
    if (depth == 16 && mask > 0xFFFFu) {
        return z;
    }
    const uint32_t shift = static_cast<uint32_t>(std::countr_zero(mask));
    const uint32_t value = mask >> shift;
    // A mask with holes is not a depth layout.
    if ((value & (value + 1)) != 0) {
        return z;
    }
    z.bytes = depth / 8;
    z.mask = mask;
    z.shift = shift;
    z.maxValue = value;
    return z;
}

namespace raster_detail {

namespace {

// The ARGB8888 of a 16-bit pixel, in the way the surfaces widen channels
// (the top bits repeated below).
constexpr uint32_t Widen16(uint32_t v, int kind) {
    if (kind == 0) {  // 565
        const uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) |
               (b << 3 | b >> 2);
    }
    const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
    const uint32_t a = kind == 2 || (v & 0x8000) ? 0xFF000000u : 0;
    return a | ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
}

// Byte tables whose or is Widen16: [0] the low byte with the high byte 0,
// [1] the high byte alone minus what a zero low byte adds.
constexpr DecodeTable Tables(int kind) {
    DecodeTable t{};
    for (uint32_t i = 0; i < 256; ++i) {
        t[0][i] = Widen16(i, kind) & ~Widen16(0, kind);
        t[1][i] = Widen16(i << 8, kind);
    }
    return t;
}

// Checks at compile time that the two halves never overlap.
constexpr bool Separable(int kind) {
    const auto t = Tables(kind);
    for (uint32_t v = 0; v < 65536; v += 7) {
        if ((t[1][v >> 8] | t[0][v & 0xFF]) != Widen16(v, kind)) {
            return false;
        }
    }
    return true;
}
static_assert(Separable(0) && Separable(1) && Separable(2));

constexpr LaneTable Lanes(int kind) {
    const DecodeTable t = Tables(kind);
    LaneTable l{};
    for (int half = 0; half < 2; ++half) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint64_t x = t[half][i];
            l[half][i] = (x | x << 24) & 0x00FF00FF00FF00FFull;
        }
    }
    return l;
}

}  // namespace

const DecodeTable kDecode565 = Tables(0);
const DecodeTable kDecode1555 = Tables(1);
const DecodeTable kDecode555 = Tables(2);
const LaneTable kLanes565 = Lanes(0);
const LaneTable kLanes1555 = Lanes(1);
const LaneTable kLanes555 = Lanes(2);

}  // namespace raster_detail
