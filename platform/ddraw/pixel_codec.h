// Conversion between a DirectDraw pixel format's raw pixels and 0xAARRGGBB,
// shared inside platform/ by the software DirectDraw (blits, the present) and
// the GDI (device contexts on surfaces), so that both convert alike.
#pragma once

#include <cstdint>

#include "platform/ddraw/ddrawtypes.h"

namespace ddraw_impl {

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

}  // namespace ddraw_impl
