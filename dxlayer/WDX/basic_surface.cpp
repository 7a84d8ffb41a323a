// TWDirectDrawBasicSurface of unit WDX.
#include <cassert>
#include <cstddef>

#include "dxlayer/WDX.h"
#include "dxlayer/WDX/log.h"

namespace {

constexpr DWORD kDescSize = sizeof(DDSURFACEDESC2);
// The size goes into dwSize, by which DirectDraw recognises the structure. The assert stops a
// build in which packing or pointer width changes it.
constexpr DWORD kBltFxSize = 100;
static_assert(sizeof(DDBLTFX) == kBltFxSize);

// Writes the low Bytes bytes of value, lowest first.
template <int Bytes>
inline void StoreBytes(void* dest, DWORD value) {
    // Writing single bytes needs no alignment and leaves the next pixel alone, which matters at
    // three bytes per pixel: 0x00112233 is stored as 33 22 11.
    auto* d = static_cast<uint8_t*>(dest);
    for (int i = 0; i < Bytes; ++i) {
        d[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// C is 0x00BBGGRR; every channel keeps its top bits.
DWORD RGBToPixelPal8(BYTE R, BYTE, BYTE) {
    // On a palettised surface the red byte serves as the palette index; green and blue are
    // ignored. ColorToPixelPal8 agrees, because red is the low byte of a TColor.
    return R;
}
DWORD ColorToPixelPal8(TColor C) {
    return static_cast<DWORD>(C) & 0xFF;
}
DWORD RGBToPixelRGB332(BYTE R, BYTE G, BYTE B) {
    // Red keeps 3 bits, green 3 and blue 2. For (255, 128, 64) this gives 0xE0 | 0x10 | 0x01 =
    // 0xF1.
    return (R & 0xE0u) | (G & 0xE0u) >> 3 | (B & 0xC0u) >> 6;
}
DWORD ColorToPixelRGB332(TColor C) {
    const DWORD c = static_cast<DWORD>(C);
    // The channels are masked where they lie in the TColor and shifted once: green from bits 13-15
    // to 2-4, blue from bits 22-23 to 0-1.
    return (c & 0xE0u) | (c & 0xE000u) >> 11 | (c & 0xC00000u) >> 22;
}
DWORD RGBToPixelRGB565(BYTE R, BYTE G, BYTE B) {
    return (R & 0xF8u) << 8 | (G & 0xFCu) << 3 | (B & 0xF8u) >> 3;
}
DWORD ColorToPixelRGB565(TColor C) {
    const DWORD c = static_cast<DWORD>(C);
    // 0x004080FF, which is red 255, green 128, blue 64, gives 0xF800 | 0x0400 | 0x0008 = 0xFC08,
    // the same as RGBToPixelRGB565(255, 128, 64). Each pair of conversions has to agree in this
    // way.
    return (c & 0xF8u) << 8 | (c & 0xFC00u) >> 5 | (c & 0xF80000u) >> 19;
}
DWORD RGBToPixelBGR565(BYTE R, BYTE G, BYTE B) {
    return (R & 0xF8u) >> 3 | (G & 0xFCu) << 3 | (B & 0xF8u) << 8;
}
DWORD ColorToPixelBGR565(TColor C) {
    const DWORD c = static_cast<DWORD>(C);
    return (c & 0xF8u) >> 3 | (c & 0xFC00u) >> 5 | (c & 0xF80000u) >> 8;
}
DWORD RGBToPixelRGB555(BYTE R, BYTE G, BYTE B) {
    // Five bits per channel leave bit 15 at 0: (255, 128, 64) gives 0x7C00 | 0x0200 | 0x0008 =
    // 0x7E08.
    return (R & 0xF8u) << 7 | (G & 0xF8u) << 2 | (B & 0xF8u) >> 3;
}
DWORD ColorToPixelRGB555(TColor C) {
    const DWORD c = static_cast<DWORD>(C);
    return (c & 0xF8u) << 7 | (c & 0xF800u) >> 6 | (c & 0xF80000u) >> 19;
}
DWORD RGBToPixelRGB888(BYTE R, BYTE G, BYTE B) {
    return DWORD{R} << 16 | DWORD{G} << 8 | B;
}
DWORD ColorToPixelRGB888(TColor C) {
    const DWORD c = static_cast<DWORD>(C);
    // Red and blue change places and green stays: 0x004080FF becomes 0x00FF8040.
    return (c & 0xFFu) << 16 | (c & 0xFF00u) | (c & 0xFF0000u) >> 16;
}
DWORD RGBToPixelBGR888(BYTE R, BYTE G, BYTE B) {
    return R | DWORD{G} << 8 | DWORD{B} << 16;
}
DWORD ColorToPixelBGR888(TColor C) {
    return static_cast<DWORD>(C) & 0xFFFFFFu;
}

// One row of the format table: what Start matches and what it binds.
struct FormatRow {
    // Bits and the three colour masks must all match exactly. The alpha mask is not compared, so
    // 32-bit surfaces with and without alpha share a row.
    DWORD Bits;
    DWORD R, G, B;
    DWORD (*RGBToPixel)(BYTE, BYTE, BYTE);
    DWORD (*ColorToPixel)(TColor);
};

// Tried in order after the palettised test; the 32-bit rows reuse the 24-bit
// conversions, with the alpha bits of the result 0.
constexpr FormatRow kFormats[] = {
    {8, 0xE0, 0x1C, 0x03, RGBToPixelRGB332, ColorToPixelRGB332},
    {16, 0xF800, 0x07E0, 0x001F, RGBToPixelRGB565, ColorToPixelRGB565},
    {16, 0x001F, 0x07E0, 0xF800, RGBToPixelBGR565, ColorToPixelBGR565},
    {16, 0x7C00, 0x03E0, 0x001F, RGBToPixelRGB555, ColorToPixelRGB555},
    {24, 0xFF0000, 0xFF00, 0xFF, RGBToPixelRGB888, ColorToPixelRGB888},
    {24, 0xFF, 0xFF00, 0xFF0000, RGBToPixelBGR888, ColorToPixelBGR888},
    {32, 0xFF0000, 0xFF00, 0xFF, RGBToPixelRGB888, ColorToPixelRGB888},
    {32, 0xFF, 0xFF00, 0xFF0000, RGBToPixelBGR888, ColorToPixelBGR888},
};

}  // namespace

TWDirectDrawBasicSurface::TWDirectDrawBasicSurface() {
    // A wrapper never started with a known format converts everything to 0
    // and writes nothing, rather than calling an empty routine.
    RGBToPixelProc = [](BYTE, BYTE, BYTE) -> DWORD { return 0; };
    ColorToPixelProc = [](TColor) -> DWORD { return 0; };
    StoreColorProc = [](void*) {};
    SetPixelProc = [](int, int) {};
    SetPixelFastProc = [](int, int) {};
}

// The DC and the lock go back through the surface, and both helpers need FActive and FDDSurface,
// so the reference is dropped last. After Stop the two calls find nothing to do.
TWDirectDrawBasicSurface::~TWDirectDrawBasicSurface() {
    ReleaseCanvasDC();
    Unlock();
    FDDSurface.Reset();
}

void TWDirectDrawBasicSurface::LogAll(const char* Msg) const {
    ::LogAll(DX, Msg);
}

void TWDirectDrawBasicSurface::Start(TWDirectX* ADX, IDirectDrawSurface7* Surface) {
    // DX is set before the log call because LogAll hands it on.
    DX = ADX;
    LogAll("TWDirectDrawBasicSurface.Start");
    if (FActive || Surface == nullptr) {
        return;
    }
    FActive = true;
    FDDSurface = ComPtr<IDirectDrawSurface7>(Surface);

    DDSURFACEDESC2 desc{};
    desc.dwSize = kDescSize;
    desc.dwFlags = DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    FDDSurface->GetSurfaceDesc(&desc);
    const DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
    FWidth = static_cast<int>(desc.dwWidth);
    FHeight = static_cast<int>(desc.dwHeight);
    FBits = static_cast<int>(pf.dwRGBBitCount);
    FHasAlpha = (pf.dwFlags & DDPF_ALPHAPIXELS) != 0;
    FRedMask = pf.dwRBitMask;
    FGreenMask = pf.dwGBitMask;
    FBlueMask = pf.dwBBitMask;
    FAlphaMask = pf.dwRGBAlphaBitMask;
    // This comes last because it reads FBits and the masks stored above. The format flags are
    // passed along, as they are not kept in a field.
    ChooseRoutines(pf.dwFlags);
}

uint8_t* TWDirectDrawBasicSurface::PixelAddress(int X, int Y) const {
    // Full-width arithmetic: pitches of 64 KB and more stay right.
    const ptrdiff_t bytesPerPixel = LockDesc.ddpfPixelFormat.dwRGBBitCount / 8;
    // Rows are lPitch bytes apart, which can be more than the width needs. With a pitch of 2048
    // and 16 bits, pixel (3, 2) lies 2 × 2048 + 3 × 2 = 4102 bytes from the start.
    return static_cast<uint8_t*>(LockDesc.lpSurface) + static_cast<ptrdiff_t>(Y) * LockDesc.lPitch +
           static_cast<ptrdiff_t>(X) * bytesPerPixel;
}

template <int Bytes>
void TWDirectDrawBasicSurface::BindWriters() {
    // The routines capture this wrapper and read PixelColor when called, so a new colour needs no
    // rebinding. They must not be used after the wrapper is destroyed.
    StoreColorProc = [this](void* dest) { StoreBytes<Bytes>(dest, PixelColor); };
    // Every call locks and unlocks the whole surface and overwrites LockDesc, so it does not
    // belong inside a lock held through LockPixelAddress. For many pixels, take one lock and use
    // SetPixelFastProc.
    SetPixelProc = [this](int X, int Y) {
        void* at = nullptr;
        if (LockPixelAddress(X, Y, at)) {
            StoreBytes<Bytes>(at, PixelColor);
            Unlock();
        }
    };
    SetPixelFastProc = [this](int X, int Y) {
        assert(LockDesc.lpSurface != nullptr && "SetPixelFastProc needs LockPixelAddress");
        assert(X >= 0 && X < FWidth && Y >= 0 && Y < FHeight);
        StoreBytes<Bytes>(PixelAddress(X, Y), PixelColor);
    };
}

void TWDirectDrawBasicSurface::ChooseRoutines(DWORD PixelFlags) {
    int writerBytes = 0;
    // The flags are compared for equality, so one further flag rules the palettised case out. The
    // masks must be 0, which also keeps it apart from the RGB332 row.
    if (PixelFlags == (DDPF_PALETTEINDEXED8 | DDPF_RGB) && FBits == 8 && FRedMask == 0 &&
        FGreenMask == 0 && FBlueMask == 0) {
        RGBToPixelProc = RGBToPixelPal8;
        ColorToPixelProc = ColorToPixelPal8;
        writerBytes = 1;
    } else {
        for (const FormatRow& row : kFormats) {
            if (static_cast<DWORD>(FBits) == row.Bits && FRedMask == row.R && FGreenMask == row.G &&
                FBlueMask == row.B) {
                RGBToPixelProc = row.RGBToPixel;
                ColorToPixelProc = row.ColorToPixel;
                // The width comes from the row, not from the conversion: 32 bits with the RGB888
                // routines gives 4, and the writers then store a zero top byte as well.
                writerBytes = static_cast<int>(row.Bits / 8);
                break;
            }
        }
    }
    // The writers take their width as a template argument, so the run-time count has to be mapped
    // to a fixed instance.
    switch (writerBytes) {
        case 1:
            BindWriters<1>();
            break;
        case 2:
            BindWriters<2>();
            break;
        case 3:
            BindWriters<3>();
            break;
        case 4:
            BindWriters<4>();
            break;
        default:
            // No row fits: the conversions keep what they had, the writers do nothing.
            StoreColorProc = [](void*) {};
            SetPixelProc = [](int, int) {};
            SetPixelFastProc = [](int, int) {};
            break;
    }
}

void TWDirectDrawBasicSurface::Stop() {
    if (!FActive) {
        return;
    }
    // The DC and a pixel lock belong to the surface about to be released.
    ReleaseCanvasDC();
    Unlock();
    // Cleared only after the two calls above, since they skip the surface on an inactive wrapper.
    FActive = false;
    FDDSurface.Reset();
    LogAll("TWDirectDrawBasicSurface.Stopped");
}

void TWDirectDrawBasicSurface::CreateHandle() {
    if (!FActive) {
        return;
    }
    if (FDC == nullptr) {
        HDC dc = nullptr;
        // On failure FDC stays null, so the next request for a handle tries again.
        if (FAILED(FDDSurface->GetDC(&dc)) || dc == nullptr) {
            return;
        }
        FDC = dc;
    }
    SetHandle(FDC);
}

void TWDirectDrawBasicSurface::ReleaseCanvasDC() {
    if (!FActive || FDC == nullptr) {
        return;
    }
    // The canvas lets go of the handle before the surface takes it back, so it cannot draw through
    // a released DC.
    SetHandle(nullptr);
    FDDSurface->ReleaseDC(FDC);
    FDC = nullptr;
}

void TWDirectDrawBasicSurface::ColorFillRect(const TRect& Rect, DWORD Value) {
    if (!FActive) {
        return;
    }
    DDBLTFX fx{};
    fx.dwSize = kBltFxSize;
    fx.dwFillColor = Value;
    RECT dest = Rect;
    HRESULT hr = DD_OK;
    // Without a wait flag, Blt returns DDERR_WASSTILLDRAWING while the surface is busy, so the
    // call is repeated. Another result ends the loop and is not reported to the caller.
    do {
        hr = FDDSurface->Blt(&dest, nullptr, nullptr, DDBLT_COLORFILL, &fx);
    } while (hr == DDERR_WASSTILLDRAWING);
}

void TWDirectDrawBasicSurface::ColorFill(DWORD Value) {
    ColorFillRect(TRect{0, 0, FWidth, FHeight}, Value);
}

bool TWDirectDrawBasicSurface::LockPixelAddress(int X, int Y, void*& Address) {
    Address = nullptr;
    if (!FActive || X < 0 || X >= FWidth || Y < 0 || Y >= FHeight) {
        return false;
    }
    LockDesc = DDSURFACEDESC2{};
    LockDesc.dwSize = kDescSize;
    HRESULT hr = DD_OK;
    do {
        hr = FDDSurface->Lock(nullptr, &LockDesc, 0, nullptr);
    } while (hr == DDERR_WASSTILLDRAWING);
    if (FAILED(hr) || LockDesc.lpSurface == nullptr) {
        // A lock that succeeds without giving an address is undone here, so that False means
        // nothing is left locked.
        if (SUCCEEDED(hr)) {
            FDDSurface->Unlock(nullptr);
        }
        // A null lpSurface is what tells Unlock that no lock is held.
        LockDesc.lpSurface = nullptr;
        return false;
    }
    Address = PixelAddress(X, Y);
    return true;
}

void TWDirectDrawBasicSurface::Unlock() {
    if (LockDesc.lpSurface == nullptr) {
        return;
    }
    LockDesc.lpSurface = nullptr;
    if (FActive) {
        FDDSurface->Unlock(nullptr);
    }
}

void TWDirectDrawBasicSurface::SetColorKey(TColor Color) {
    // The key is remembered on an inactive wrapper too, but Start does not apply it; it reaches a
    // surface only through a call made while active.
    FColorKey = Color;
    if (!FActive) {
        return;
    }
    const DWORD pixel = ColorToPixelProc(Color);
    DDCOLORKEY key;
    // Equal low and high values make the key a single pixel value. The colour is reduced to the
    // surface's format first, so on a 565 surface nearby colours share one key.
    key.dwColorSpaceLowValue = pixel;
    key.dwColorSpaceHighValue = pixel;
    const HRESULT hr = FDDSurface->SetColorKey(DDCKEY_SRCBLT, &key);
    if (FAILED(hr)) {
        // Stopping comes before raising, so the wrapper is already inactive when the exception
        // reaches the caller. FColorKey keeps the new colour.
        Stop();
        const char* msg = "TWDirectDrawBasicSurface.SetColorKey";
        // Without a component there is no error routine to call, so the exception is thrown
        // directly.
        if (DX == nullptr) {
            throw Exception(std::string(msg) + "\r" + DirectDrawErrorText(hr));
        }
        DX->RaiseError(dxerrDirectDraw, msg, hr);
    }
}

HRESULT TWDirectDrawBasicSurface::AttachedSurfaceInto(IDirectDrawSurface7* Surface, DDSCAPS2 Caps,
                                                      TWDirectDrawBasicSurface& Target) {
    Target.FWidth = FWidth;
    Target.FHeight = FHeight;
    if (Surface == nullptr) {
        return DDERR_INVALIDOBJECT;
    }
    IDirectDrawSurface7* attached = nullptr;
    const HRESULT hr = Surface->GetAttachedSurface(&Caps, &attached);
    // GetAttachedSurface hands over a reference, and both branches release it. If Target is
    // already active, Start replaces only its DX and it keeps its earlier surface.
    if (hr == DD_OK && attached != nullptr) {
        // Target takes a reference of its own; ours goes back.
        Target.Start(DX, attached);
        attached->Release();
    } else if (attached != nullptr) {
        attached->Release();
    }
    return hr;
}

void TWDirectDrawBasicSurface::SetClipper(TWDirectDrawClipper* Clipper) {
    if (!FActive) {
        return;
    }
    IDirectDrawClipper* clipper =
        (Clipper != nullptr && Clipper->Active()) ? Clipper->DDClipper() : nullptr;
    const HRESULT hr = FDDSurface->SetClipper(clipper);
    // Unlike a failure in SetColorKey, this one leaves the wrapper active with its surface.
    if (FAILED(hr)) {
        const char* msg = "TWDirectDrawBasicSurface.SetClipper";
        if (DX == nullptr) {
            throw Exception(std::string(msg) + "\r" + DirectDrawErrorText(hr));
        }
        DX->RaiseError(dxerrDirectDraw, msg, hr);
    }
}
