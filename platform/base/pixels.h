// Pixels in memory, the one way: a buffer record, the format builders and the
// codec between raw pixels and 0xAARRGGBB. DirectDraw (blits, the present),
// the GDI (DCs on surfaces) and the Direct3D device all convert through here,
// so that they convert alike.
#pragma once

#include <cstdint>

#include "platform/base/pixel_format.h"

namespace base_pixels {

// A block of pixels owned by someone else: the memory and the palette must
// outlive every use of the record.
struct PixelBuffer {
    uint8_t* bits = nullptr;  // top row first
    int32_t pitch = 0;        // bytes from one row to the next
    int32_t width = 0;
    int32_t height = 0;
    DDPIXELFORMAT format{};
    const PALETTEENTRY* palette = nullptr;  // 256 entries of an 8-bit buffer, or nil
};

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

// A raw pixel of 1 to 4 bytes, little-endian.
uint32_t LoadPixel(const uint8_t* p, int bytes);
void StorePixel(uint8_t* p, int bytes, uint32_t value);

// Between a format's raw pixels and 0xAARRGGBB. Narrow channels are widened
// by repeating their bits (31 of 5 bits gives 255); wide ones keep their top
// bits. A format without alpha reads as opaque. 8-bit palettised pixels go
// through the palette (3-3-2 RGB without one); into 8 bits the nearest entry.
class PixelCodec {
  public:
    // A codec of no channels (every pixel reads as opaque black).
    PixelCodec() = default;
    PixelCodec(const DDPIXELFORMAT& format, const PALETTEENTRY* palette);
    uint32_t ToARGB(uint32_t raw) const;
    uint32_t FromARGB(uint32_t argb) const;
    bool Palettised() const { return palettised_; }
    uint32_t AlphaMask() const { return a_.mask; }

  private:
    struct Channel {
        uint32_t mask = 0;
        int shift = 0;
        int bits = 0;
    };
    static Channel MakeChannel(uint32_t mask);
    static uint32_t Widen(uint32_t value, const Channel& c);
    static uint32_t Narrow(uint32_t value8, const Channel& c);

    Channel r_, g_, b_, a_;
    bool palettised_ = false;
    const PALETTEENTRY* palette_ = nullptr;
};

}  // namespace base_pixels
