// TWDirectX: the colour key and back-buffer count, the off-screen 3D surface,
// the z-buffer, and the clipper and palette objects.
#include "dxlayer/WDX.h"

// Creates the DirectDraw surfaces, clippers and palettes that the start and the components need,
// and holds the setters for the colour key and the back-buffer count. The creators empty the
// caller's pointer first, so a failure never leaves an old object in it. The two surface creators
// return the error code, which lets StartDirect3D try again with other memory or another format,
// while the clipper and palette creators throw through RaiseError.
void TWDirectX::WriteColorKey(TColor Value) {
    FColorKey = Value;
    if (FActive && Primary != nullptr) {
        Primary->SetColorKey(Value);
    }
}

void TWDirectX::WriteBacksurfaces(int32_t Value) {
    // Other values are ignored and the old count stays. The count is read when StartDirectDraw
    // builds the flip chain, so a change while started waits for the next start.
    if (Value >= 0 && Value <= 3) {
        FBacksurfaces = Value;
    }
}

namespace {

DWORD MemoryCaps(bool SystemMemory, bool VideoMemory) {
    // With both arguments false no memory is named and DirectDraw picks the place.
    return (SystemMemory ? DDSCAPS_SYSTEMMEMORY : 0) | (VideoMemory ? DDSCAPS_VIDEOMEMORY : 0);
}

}  // namespace

HRESULT TWDirectX::Create3DSurface(bool SystemMemory, bool VideoMemory, int32_t Width,
                                   int32_t Height, ComPtr<IDirectDrawSurface7>& Surface) {
    Surface.Reset();
    if (!DirectDrawObject) {
        return DDERR_NOTINITIALIZED;
    }
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(DDSURFACEDESC2);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    // No pixel format: the display's is used.
    desc.ddsCaps.dwCaps =
        DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | MemoryCaps(SystemMemory, VideoMemory);
    desc.dwWidth = static_cast<DWORD>(Width);
    desc.dwHeight = static_cast<DWORD>(Height);
    return DirectDrawObject->CreateSurface(&desc, Surface.ReleaseAndGetAddressOf(), nullptr);
}

HRESULT TWDirectX::CreateZBufferSurface(bool SystemMemory, bool VideoMemory,
                                        const TDDPixelFormat_DX6& Format, int32_t Width,
                                        int32_t Height, ComPtr<IDirectDrawSurface7>& Surface) {
    Surface.Reset();
    if (!DirectDrawObject) {
        return DDERR_NOTINITIALIZED;
    }
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(DDSURFACEDESC2);
    // Unlike the 3D surface, a z-buffer must name its format, so the pixel-format flag is set as
    // well.
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | MemoryCaps(SystemMemory, VideoMemory);
    desc.dwWidth = static_cast<DWORD>(Width);
    desc.dwHeight = static_cast<DWORD>(Height);
    desc.ddpfPixelFormat = Format;
    return DirectDrawObject->CreateSurface(&desc, Surface.ReleaseAndGetAddressOf(), nullptr);
}

void TWDirectX::CreateClipper(ComPtr<IDirectDrawClipper>& Clipper) {
    Clipper.Reset();
    const HRESULT hr = DirectDrawObject ? DirectDrawObject->CreateClipper(
                                              0, Clipper.ReleaseAndGetAddressOf(), nullptr)
                                        : DDERR_NOTINITIALIZED;
    if (FAILED(hr) || !Clipper) {
        Clipper.Reset();
        // A success code that came without an object is reported as DDERR_GENERIC, so the error
        // text does not describe a success.
        RaiseError(dxerrDirectDraw, "TWDirectDraw.CreateClipper", FAILED(hr) ? hr : DDERR_GENERIC);
    }
}

void TWDirectX::CreatePalette(const std::array<PALETTEENTRY, 256>& Entries,
                              ComPtr<IDirectDrawPalette>& Palette) {
    Palette.Reset();
    // ALLOW256 lets all 256 entries be defined, where DirectDraw otherwise keeps 0 and 255 for
    // black and white. The sum is 0x04 + 0x08 + 0x40 = 0x4C.
    constexpr DWORD flags = DDPCAPS_8BIT | DDPCAPS_INITIALIZE | DDPCAPS_ALLOW256;
    static_assert(flags == 0x4C);
    // The object copies the entries in.
    const HRESULT hr = DirectDrawObject
                           ? DirectDrawObject->CreatePalette(
                                 flags, Entries.data(), Palette.ReleaseAndGetAddressOf(), nullptr)
                           : DDERR_NOTINITIALIZED;
    if (FAILED(hr) || !Palette) {
        Palette.Reset();
        RaiseError(dxerrDirectDraw, "TWDirectDraw.CreatePalette", FAILED(hr) ? hr : DDERR_GENERIC);
    }
}
