// The registry entry and the texture-format rules of the surface registry.
#include "dxlayer/WDX.h"

TSurfaceContainer::TSurfaceContainer() = default;

TSurfaceContainer::~TSurfaceContainer() {
    // Stop gives the wrapper's reference back: a mip level's surface then
    // lives on in its parent's chain for as long as the chain does.
    if (Surface != nullptr) {
        Surface->Stop();
        delete Surface;
        Surface = nullptr;
    }
}

int32_t FindTextureFormatIn(const std::vector<DDPIXELFORMAT>& Formats, bool Palettized, bool Alpha,
                            int32_t Bits) {
    constexpr DWORD kRefused = DDPF_LUMINANCE | DDPF_BUMPLUMINANCE | DDPF_BUMPDUDV;
    for (size_t i = 0; i < Formats.size(); ++i) {
        const DDPIXELFORMAT& f = Formats[i];
        if ((f.dwFlags & kRefused) != 0) {
            continue;
        }
        if (Palettized) {
            if ((f.dwFlags & DDPF_PALETTEINDEXED8) != 0) {
                return static_cast<int32_t>(i);
            }
            continue;
        }
        const bool hasAlpha = (f.dwFlags & DDPF_ALPHAPIXELS) != 0;
        if (f.dwRGBBitCount < 16 || f.dwFourCC != 0 || f.dwRGBAlphaBitMask == 0xF000 ||
            hasAlpha != Alpha) {
            continue;
        }
        if (Bits >= 0 && f.dwRGBBitCount == static_cast<DWORD>(Bits)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

uint32_t TexturePow2(uint32_t Value) {
    uint32_t p = 1;
    while (p < Value && p < 0x80000000u) {
        p <<= 1;
    }
    return p;
}
