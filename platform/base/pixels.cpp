/*
 * Builds pixel-format records, decides which formats can be held in memory, and converts raw
 * pixels to and from 0xAARRGGBB. To convert a pixel, load it with the size BytesPerPixel gives,
 * pass it through ToARGB of the source's codec and FromARGB of the target's, then store it. The
 * codec does not check its format: BytesPerPixel is what refuses masks that overlap or have gaps,
 * so ask it first.
 */
#include "platform/base/pixels.h"

#include <bit>
#include <climits>

namespace base_pixels {

DDPIXELFORMAT RGBFormat(DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a) {
    DDPIXELFORMAT f;
    f.dwSize = sizeof(DDPIXELFORMAT);
    f.dwFlags = DDPF_RGB | (a ? DDPF_ALPHAPIXELS : 0);
    f.dwRGBBitCount = bits;
    f.dwRBitMask = r;
    f.dwGBitMask = g;
    f.dwBBitMask = b;
    f.dwRGBAlphaBitMask = a;
    return f;
}

DDPIXELFORMAT Pal8Format() {
    DDPIXELFORMAT f;
    f.dwSize = sizeof(DDPIXELFORMAT);
    f.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
    f.dwRGBBitCount = 8;
    return f;
}

// The depth includes the stencil bits, which take the low end of the pixel: 32 with 8 gives the z
// mask 0xFFFFFF00 and the stencil mask 0xFF. The stencil must not exceed the depth, since the
// subtraction is unsigned.
DDPIXELFORMAT ZBufferFormat(DWORD depth, DWORD stencil) {
    DDPIXELFORMAT f;
    f.dwSize = sizeof(DDPIXELFORMAT);
    f.dwFlags = DDPF_ZBUFFER | (stencil ? DDPF_STENCILBUFFER : 0);
    f.dwZBufferBitDepth = depth;
    f.dwStencilBitDepth = stencil;
    const DWORD zbits = depth - stencil;
    // Shifting a 32-bit value by 32 is undefined, so a full-width depth gets its mask directly.
    f.dwZBitMask = zbits >= 32 ? 0xFFFFFFFFu : ((1u << zbits) - 1u) << stencil;
    f.dwStencilBitMask = stencil ? (1u << stencil) - 1u : 0;
    return f;
}

DDPIXELFORMAT DisplayFormat(int bitsPerPixel) {
    switch (bitsPerPixel) {
        case 8:
            return Pal8Format();
        case 16:
            return RGBFormat(16, 0xF800, 0x07E0, 0x001F, 0);
        case 24:
            return RGBFormat(24, 0xFF0000, 0x00FF00, 0x0000FF, 0);
        case 32:
            return RGBFormat(32, 0xFF0000, 0x00FF00, 0x0000FF, 0);
        default:
            return DDPIXELFORMAT{};
    }
}

bool IsZFormat(const DDPIXELFORMAT& f) {
    return (f.dwFlags & DDPF_ZBUFFER) != 0;
}

bool IsPalettised(const DDPIXELFORMAT& f) {
    return (f.dwFlags & DDPF_PALETTEINDEXED8) != 0;
}

namespace {

// A mask of contiguous bits inside the pixel's width.
bool MaskFits(uint32_t mask, DWORD bits) {
    // An absent channel fits anywhere; it also has to leave here because countr_zero would give
    // 32, too far for the shift below.
    if (mask == 0) {
        return true;
    }
    if (bits < 32 && (mask >> bits) != 0) {
        return false;
    }
    // Moved down to bit 0, a mask without gaps is one less than a power of two: 0x07E0 becomes
    // 0x3F, and 0x3F & 0x40 is 0. A mask of 0x05 leaves 0x05 & 0x06 = 4 and is refused.
    const uint32_t low = mask >> std::countr_zero(mask);
    return (low & (low + 1)) == 0;
}

}  // namespace

int BytesPerPixel(const DDPIXELFORMAT& f) {
    constexpr DWORD kUnsupported = DDPF_FOURCC | DDPF_YUV | DDPF_LUMINANCE | DDPF_BUMPLUMINANCE |
                                   DDPF_BUMPDUDV | DDPF_PALETTEINDEXED1 | DDPF_PALETTEINDEXED2 |
                                   DDPF_PALETTEINDEXED4 | DDPF_PALETTEINDEXEDTO8 | DDPF_COMPRESSED |
                                   DDPF_ALPHA;
    if (f.dwFlags & kUnsupported) {
        return 0;
    }
    if (IsZFormat(f)) {
        if (f.dwFlags & DDPF_RGB) {
            return 0;
        }
        switch (f.dwZBufferBitDepth) {
            case 16:
                // At least one bit must remain for z, so a stencil of 15 passes and one of 16 does
                // not.
                return f.dwStencilBitDepth < 16 ? 2 : 0;
            case 24:
            case 32:
                return f.dwStencilBitDepth < 24 ? 4 : 0;
            default:
                return 0;
        }
    }
    if (!(f.dwFlags & DDPF_RGB) && !IsPalettised(f)) {
        return 0;
    }
    if (IsPalettised(f)) {
        return f.dwRGBBitCount == 8 ? 1 : 0;
    }
    const DWORD bits = f.dwRGBBitCount;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return 0;
    }
    // Without the flag the alpha mask is ignored, so stray bits in it cannot make the format fail.
    const uint32_t alpha = (f.dwFlags & DDPF_ALPHAPIXELS) ? f.dwRGBAlphaBitMask : 0;
    const uint32_t masks[4] = {f.dwRBitMask, f.dwGBitMask, f.dwBBitMask, alpha};
    uint32_t seen = 0;
    for (uint32_t m : masks) {
        // Two channels sharing a bit would overwrite each other when FromARGB ORs them together.
        if (!MaskFits(m, bits) || (seen & m) != 0) {
            return 0;
        }
        seen |= m;
    }
    if (f.dwRBitMask == 0 || f.dwGBitMask == 0 || f.dwBBitMask == 0) {
        return 0;
    }
    if ((f.dwFlags & DDPF_ALPHAPIXELS) && alpha == 0) {
        return 0;
    }
    return static_cast<int>(bits / 8);
}

uint32_t LoadPixel(const uint8_t* p, int bytes) {
    switch (bytes) {
        case 1:
            return p[0];
        case 2:
            return static_cast<uint32_t>(p[0] | (p[1] << 8));
        case 3:
            return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
        default:
            // Each byte is widened before its shift, because the fourth could reach the sign bit
            // of an int. Any count other than 1 to 3 lands here and reads four bytes.
            return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                   (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
}

// Writing single bytes keeps the order little-endian on any host and needs no alignment of p.
void StorePixel(uint8_t* p, int bytes, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    if (bytes > 1) {
        p[1] = static_cast<uint8_t>(v >> 8);
    }
    if (bytes > 2) {
        p[2] = static_cast<uint8_t>(v >> 16);
    }
    if (bytes > 3) {
        p[3] = static_cast<uint8_t>(v >> 24);
    }
}

PixelCodec::Channel PixelCodec::MakeChannel(uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask) {
        c.shift = std::countr_zero(mask);
        c.bits = std::popcount(mask);
    }
    return c;
}

// Expects the channel's value already shifted down to bit 0. For 5 bits, 22 is repeated once to
// 726 (10 bits), and dropping the 2 surplus bits gives 181.
uint32_t PixelCodec::Widen(uint32_t value, const Channel& c) {
    if (c.bits >= 8) {
        return value >> (c.bits - 8);
    }
    // Repeat the bits down to the eighth, so that full scale stays full scale.
    uint32_t out = 0;
    int filled = 0;
    while (filled < 8) {
        out = (out << c.bits) | value;
        filled += c.bits;
    }
    return out >> (filled - 8);
}

// The reverse of Widen: 255 into 5 bits gives 31. For 10 bits, 0xAB is repeated to 0xABAB and
// shifted right by 6, giving 0x2AE.
uint32_t PixelCodec::Narrow(uint32_t value8, const Channel& c) {
    if (c.bits <= 8) {
        return value8 >> (8 - c.bits);
    }
    // Wider than 8 bits: widen by repetition too.
    uint64_t out = value8;
    int filled = 8;
    while (filled < c.bits) {
        out = (out << 8) | value8;
        filled += 8;
    }
    return static_cast<uint32_t>(out >> (filled - c.bits));
}

PixelCodec::PixelCodec(const DDPIXELFORMAT& format, const PALETTEENTRY* palette)
    : palettised_(IsPalettised(format)), palette_(palette) {
    // A palettised pixel is an index, so the masks are not read and the channels stay empty. The
    // palette is kept by pointer and must outlive the codec.
    if (palettised_) {
        return;
    }
    r_ = MakeChannel(format.dwRBitMask);
    g_ = MakeChannel(format.dwGBitMask);
    b_ = MakeChannel(format.dwBBitMask);
    if (format.dwFlags & DDPF_ALPHAPIXELS) {
        a_ = MakeChannel(format.dwRGBAlphaBitMask);
    }
}

uint32_t PixelCodec::ToARGB(uint32_t raw) const {
    if (palettised_) {
        // Keeps the index within the palette's 256 entries whatever the upper bits hold.
        const uint32_t i = raw & 0xFF;
        if (palette_) {
            const PALETTEENTRY& e = palette_[i];
            return 0xFF000000u | (uint32_t(e.peRed) << 16) | (uint32_t(e.peGreen) << 8) | e.peBlue;
        }
        // Index 0x92 splits into red 4, green 4 and blue 2, which widen to 0xFF9292AA; FromARGB
        // without a palette turns that back into 0x92.
        const Channel r{0xE0, 5, 3}, g{0x1C, 2, 3}, b{0x03, 0, 2};
        return 0xFF000000u | (Widen((i & r.mask) >> r.shift, r) << 16) |
               (Widen((i & g.mask) >> g.shift, g) << 8) | Widen(i & b.mask, b);
    }
    const uint32_t r = Widen((raw & r_.mask) >> r_.shift, r_);
    const uint32_t g = Widen((raw & g_.mask) >> g_.shift, g_);
    const uint32_t b = Widen((raw & b_.mask) >> b_.shift, b_);
    const uint32_t a = a_.mask ? Widen((raw & a_.mask) >> a_.shift, a_) : 0xFF;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

uint32_t PixelCodec::FromARGB(uint32_t argb) const {
    const uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    if (palettised_) {
        if (!palette_) {
            return (r & 0xE0) | ((g >> 3) & 0x1C) | (b >> 6);
        }
        uint32_t best = 0;
        int bestDistance = INT_MAX;
        for (uint32_t i = 0; i < 256; ++i) {
            const int dr = int(palette_[i].peRed) - int(r);
            const int dg = int(palette_[i].peGreen) - int(g);
            const int db = int(palette_[i].peBlue) - int(b);
            const int d = dr * dr + dg * dg + db * db;
            // The strict comparison lets the lowest index win among equally near entries. Alpha
            // plays no part, and the largest distance, 195075, fits an int easily.
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
                if (d == 0) {
                    break;
                }
            }
        }
        return best;
    }
    // In R5G6B5, red 255, green 128 and blue 0 become 0xF800 | 0x0400 = 0xFC00. Bits outside the
    // masks stay zero, such as the top byte of X8R8G8B8.
    uint32_t raw = ((Narrow(r, r_) << r_.shift) & r_.mask) |
                   ((Narrow(g, g_) << g_.shift) & g_.mask) |
                   ((Narrow(b, b_) << b_.shift) & b_.mask);
    if (a_.mask) {
        raw |= (Narrow(a, a_) << a_.shift) & a_.mask;
    }
    return raw;
}

}  // namespace base_pixels
