// Image transfer into DirectDraw surfaces, unit WDirectHeader.
#include <algorithm>
#include <cstring>

#include "dxlayer/WDirectHeader.h"
#include "platform/win/com.h"
#include "platform/win/gdi.h"

namespace {

// Each flag marks a field of the description as valid, so this set must match what TempTextureDesc
// fills in.
constexpr DWORD kTempTextureFlags =
    DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_TEXTURESTAGE;  // 0x101007
constexpr DWORD kTempTextureCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;        // 0x1800
constexpr DWORD kTempPlainFlags = DDSD_HEIGHT | DDSD_WIDTH;
constexpr Td3dTextr kTransparent = d3dTRANSPARENTWHITE | d3dTRANSPARENTBLACK;

// The description of target, or false when it cannot be read.
bool ReadDesc(IDirectDrawSurface7* surface, DDSURFACEDESC2& desc) {
    // DirectDraw checks the size field of the description it is handed, so it has to be set before
    // the call.
    ClearSurfaceDesc(desc, 0, 0);
    return SUCCEEDED(surface->GetSurfaceDesc(&desc));
}

// A system-memory texture of the target's format and stage, width x height.
DDSURFACEDESC2 TempTextureDesc(const DDSURFACEDESC2& target, DWORD width, DWORD height) {
    DDSURFACEDESC2 desc;
    ClearSurfaceDesc(desc, kTempTextureFlags, kTempTextureCaps);
    desc.ddsCaps.dwCaps2 = 0;
    // The same format on both sides lets the later Blt copy pixels without converting them.
    desc.ddpfPixelFormat = target.ddpfPixelFormat;
    desc.dwTextureStage = target.dwTextureStage;
    desc.dwWidth = width;
    desc.dwHeight = height;
    return desc;
}

// Locks the whole surface into desc, waiting out DDERR_WASSTILLDRAWING. False
// (nothing locked) on any other failure or when no memory comes back.
bool LockWhole(IDirectDrawSurface7* surface, DDSURFACEDESC2& desc) {
    HRESULT hr = DD_OK;
    do {
        // Rebuilt for every attempt, so that each Lock gets a clean description with its size set.
        ClearSurfaceDesc(desc, 0, 0);
        hr = surface->Lock(nullptr, &desc, 0, nullptr);
    } while (hr == DDERR_WASSTILLDRAWING);
    if (FAILED(hr)) {
        return false;
    }
    if (desc.lpSurface == nullptr) {
        // The lock itself succeeded here, so it must be undone before reporting failure.
        surface->Unlock(nullptr);
        return false;
    }
    return true;
}

// The size a locked description covers: its own when given, else the one
// read before the lock. False when its rows cannot hold bytesPerPixel each.
bool LockedArea(const DDSURFACEDESC2& locked, const DDSURFACEDESC2& fallback, DWORD bytesPerPixel,
                DWORD& width, DWORD& height) {
    width = locked.dwWidth != 0 ? locked.dwWidth : fallback.dwWidth;
    height = locked.dwHeight != 0 ? locked.dwHeight : fallback.dwHeight;
    // The pitch is the distance between rows in bytes and may include padding. A 64 pixel wide
    // 16-bit surface needs at least 128. Zero and negative pitches are refused, and the product is
    // taken in 64 bits so that it cannot wrap.
    return locked.lPitch > 0 &&
           static_cast<uint64_t>(locked.lPitch) >= static_cast<uint64_t>(width) * bytesPerPixel;
}

// Copying bytes avoids any demand on the alignment of the address.
template <typename T>
T LoadPixel(const uint8_t* at) {
    T v = 0;
    std::memcpy(&v, at, sizeof(T));
    return v;
}
template <typename T>
void StorePixel(uint8_t* at, T v) {
    std::memcpy(at, &v, sizeof(T));
}

// Keeps the colour bits and sets the alpha bits on every pixel that is not
// exactly the key.
template <typename T>
void ApplyKey(uint8_t* base, LONG pitch, DWORD width, DWORD height, DWORD colourMask,
              DWORD alphaMask, DWORD key) {
    for (DWORD y = 0; y < height; ++y) {
        uint8_t* row = base + static_cast<ptrdiff_t>(y) * pitch;
        for (DWORD x = 0; x < width; ++x) {
            uint8_t* at = row + static_cast<size_t>(x) * sizeof(T);
            // Old alpha bits are dropped first, so they neither disturb the comparison nor survive
            // on key pixels.
            DWORD p = LoadPixel<T>(at) & colourMask;
            if (p != key) {
                p |= alphaMask;
            }
            StorePixel<T>(at, static_cast<T>(p));
        }
    }
}

// Where a channel sits in a mask and how many of its 8 bits it drops. A
// mask wider than 8 bits drops none.
struct ChannelPlace {
    DWORD Mask = 0;
    int Shift = 0;
    // The default suits a channel the format lacks: shifting an 8-bit value right by 8 leaves 0.
    int Loss = 8;
};

// Finds the lowest and highest set bits of the mask. 0xF800 has bits 11 to 15, giving Shift 11 and
// Loss 3; 0x07E0 gives Shift 5 and Loss 2.
ChannelPlace PlaceOf(DWORD mask) {
    ChannelPlace c;
    c.Mask = mask;
    // An empty mask must leave here, because the scans below stop only at a set bit.
    if (mask == 0) {
        return c;
    }
    int low = 0;
    while ((mask & (1u << low)) == 0) {
        ++low;
    }
    int high = 31;
    while ((mask & (1u << high)) == 0) {
        --high;
    }
    c.Shift = low;
    c.Loss = std::max(0, 8 - (high - low + 1));
    return c;
}

// Expects channel in 0 to 255. With mask 0xF800 the value 200 becomes 25 after losing 3 bits, then
// 0xC800 in place.
DWORD Place(DWORD channel, const ChannelPlace& c) {
    return ((channel >> c.Loss) << c.Shift) & c.Mask;
}

}  // namespace

// The bitmap is selected into a memory DC, copied one to one into a temporary surface, and
// stretched from there into Surface by Blt. Alpha comes last, directly on Surface, because the GDI
// copy knows nothing of the key. A failure after the stretch therefore leaves the image already
// copied.
bool TransferBitmapToSurface(bool TextureMode, IDirectDraw7* DirectDraw,
                             IDirectDrawSurface7* Surface, HBITMAP Bitmap, Td3dTextr Flags) {
    if (DirectDraw == nullptr || Surface == nullptr || Bitmap == nullptr) {
        return false;
    }
    BITMAP bm{};
    // Supplies the size for the temporary surface; a handle that is not a bitmap yields 0.
    if (GetObject(Bitmap, sizeof(BITMAP), &bm) == 0 || bm.bmWidth <= 0 || bm.bmHeight <= 0) {
        return false;
    }
    DDSURFACEDESC2 target;
    if (!ReadDesc(Surface, target)) {
        return false;
    }
    const DDPIXELFORMAT& targetFormat = target.ddpfPixelFormat;

    DDSURFACEDESC2 tempDesc;
    if (TextureMode) {
        tempDesc = TempTextureDesc(target, static_cast<DWORD>(bm.bmWidth),
                                   static_cast<DWORD>(bm.bmHeight));
    } else {
        // No pixel format: DirectDraw makes it in the display's.
        ClearSurfaceDesc(tempDesc, kTempPlainFlags, 0);
        tempDesc.dwWidth = static_cast<DWORD>(bm.bmWidth);
        tempDesc.dwHeight = static_cast<DWORD>(bm.bmHeight);
    }
    ComPtr<IDirectDrawSurface7> temp;
    if (FAILED(DirectDraw->CreateSurface(&tempDesc, temp.ReleaseAndGetAddressOf(), nullptr)) ||
        !temp) {
        return false;
    }

    const HDC memDC = CreateCompatibleDC(nullptr);
    if (memDC == nullptr) {
        return false;
    }
    // The previous object is kept because it must go back before the DC is deleted. A null result
    // means that Bitmap was not selected.
    const HGDIOBJ oldBitmap = SelectObject(memDC, Bitmap);
    bool ok = oldBitmap != nullptr;

    if (ok && targetFormat.dwRGBBitCount == 8) {
        RGBQUAD table[256] = {};
        // Reads the table of the bitmap selected in memDC, so it must follow SelectObject. A
        // bitmap without a colour table yields 0 entries.
        const UINT n = std::min<UINT>(GetDIBColorTable(memDC, 0, 256, table), 256);
        // Entries past the bitmap's table stay black and transparent.
        PALETTEENTRY entries[256] = {};
        for (UINT i = 0; i < n; ++i) {
            const RGBQUAD& q = table[i];
            PALETTEENTRY& e = entries[i];
            e.peRed = q.rgbRed;
            e.peGreen = q.rgbGreen;
            e.peBlue = q.rgbBlue;
            const bool black = q.rgbRed == 0 && q.rgbGreen == 0 && q.rgbBlue == 0;
            const bool white = q.rgbRed == 255 && q.rgbGreen == 255 && q.rgbBlue == 255;
            // peFlags serves as the entry's alpha once DDPCAPS_ALPHA is set: 0 for the key colour,
            // 0xFF for the others. With neither option it stays 0 and that cap is not requested.
            if ((Flags & d3dTRANSPARENTBLACK) != 0) {
                e.peFlags = black ? 0 : 0xFF;
            } else if ((Flags & d3dTRANSPARENTWHITE) != 0) {
                e.peFlags = white ? 0 : 0xFF;
            }
        }
        DWORD caps = DDPCAPS_8BIT | DDPCAPS_ALLOW256;
        if ((Flags & kTransparent) != 0) {
            caps |= DDPCAPS_ALPHA;
        }
        ComPtr<IDirectDrawPalette> palette;
        if (FAILED(DirectDraw->CreatePalette(caps, entries, palette.ReleaseAndGetAddressOf(),
                                             nullptr)) ||
            !palette) {
            ok = false;
        } else {
            // Both surfaces get the same palette, so an index means the same colour on either side
            // of the Blt.
            temp->SetPalette(palette.Get());
            Surface->SetPalette(palette.Get());
        }
    }

    if (ok) {
        HDC surfaceDC = nullptr;
        if (SUCCEEDED(temp->GetDC(&surfaceDC)) && surfaceDC != nullptr) {
            ok = BitBlt(surfaceDC, 0, 0, bm.bmWidth, bm.bmHeight, memDC, 0, 0, SRCCOPY) != 0;
            // The DC has to be released before the Blt below, since a surface stays locked while
            // its DC is out.
            temp->ReleaseDC(surfaceDC);
        } else {
            ok = false;
        }
    }
    // Runs on success and failure alike. Deselecting Bitmap leaves the caller's handle usable
    // elsewhere.
    if (oldBitmap != nullptr) {
        SelectObject(memDC, oldBitmap);
    }
    DeleteDC(memDC);
    if (!ok) {
        return false;
    }

    // Stretches or shrinks the image to the target's size.
    const HRESULT blt = Surface->Blt(nullptr, temp.Get(), nullptr, DDBLT_WAIT, nullptr);
    temp.Reset();
    if (FAILED(blt)) {
        return false;
    }

    // Without alpha bits or a transparency option the copy is the whole job. Palettised targets
    // had their transparency set through the palette above.
    if (targetFormat.dwRGBAlphaBitMask == 0 || (Flags & kTransparent) == 0) {
        return true;
    }
    DDSURFACEDESC2 locked;
    if (!LockWhole(Surface, locked)) {
        return false;
    }
    // Masks and depth come from the locked description, which describes the memory about to be
    // written.
    const DDPIXELFORMAT& lf = locked.ddpfPixelFormat;
    const DWORD alphaMask = lf.dwRGBAlphaBitMask;
    const DWORD colourMask = lf.dwRBitMask | lf.dwGBitMask | lf.dwBBitMask;
    // With both options white is the key here; black only on its own.
    const DWORD key = (Flags & d3dTRANSPARENTWHITE) != 0 ? colourMask : 0;
    DWORD width = 0;
    DWORD height = 0;
    bool fits = false;
    auto* base = static_cast<uint8_t*>(locked.lpSurface);
    if (lf.dwRGBBitCount == 16) {
        fits = LockedArea(locked, target, 2, width, height);
        if (fits) {
            ApplyKey<uint16_t>(base, locked.lPitch, width, height, colourMask, alphaMask, key);
        }
    } else if (lf.dwRGBBitCount == 32) {
        fits = LockedArea(locked, target, 4, width, height);
        if (fits) {
            ApplyKey<uint32_t>(base, locked.lPitch, width, height, colourMask, alphaMask, key);
        }
    } else {
        // Other depths keep their pixels as copied.
        fits = true;
    }
    // Reached on every path after a successful lock, including the one where the rows were too
    // short.
    Surface->Unlock(nullptr);
    return fits;
}

// Packs each pixel into a locked temporary texture of the image's own size, then lets Blt stretch
// that into Surface. Surface itself is never locked here, and it stays unchanged unless the final
// Blt is reached.
bool TransferRGBAToSurface(IDirectDraw7* DirectDraw, IDirectDrawSurface7* Surface,
                           const TRGBAImage& Image, Td3dTextr /*Flags*/) {
    if (DirectDraw == nullptr || Surface == nullptr || Image.Width == 0 || Image.Height == 0) {
        return false;
    }
    // Widened before multiplying: 65535 x 65535 does not fit a signed 32-bit int.
    const size_t pixelCount = static_cast<size_t>(Image.Width) * Image.Height;
    if (Image.PixelData.size() < pixelCount) {
        return false;
    }
    DDSURFACEDESC2 target;
    if (!ReadDesc(Surface, target)) {
        return false;
    }
    // Pixels are written 2 or 4 bytes wide: 8- and 24-bit or palettised
    // targets would be overrun.
    const DDPIXELFORMAT& tf = target.ddpfPixelFormat;
    if ((tf.dwRGBBitCount != 16 && tf.dwRGBBitCount != 32) ||
        (tf.dwFlags & (DDPF_FOURCC | DDPF_PALETTEINDEXED8)) != 0) {
        return false;
    }

    DDSURFACEDESC2 tempDesc = TempTextureDesc(target, Image.Width, Image.Height);
    ComPtr<IDirectDrawSurface7> temp;
    if (FAILED(DirectDraw->CreateSurface(&tempDesc, temp.ReleaseAndGetAddressOf(), nullptr)) ||
        !temp) {
        return false;
    }
    DDSURFACEDESC2 locked;
    if (!LockWhole(temp.Get(), locked)) {
        return false;
    }
    const DDPIXELFORMAT& lf = locked.ddpfPixelFormat;
    const DWORD bytes = lf.dwRGBBitCount / 8;
    DWORD width = 0;
    DWORD height = 0;
    // The format is checked again on the locked surface, since the loop writes by these values.
    // The area may be larger than the image but not smaller, or the writes would leave the
    // surface.
    if ((bytes != 2 && bytes != 4) || !LockedArea(locked, tempDesc, bytes, width, height) ||
        width < Image.Width || height < Image.Height) {
        temp->Unlock(nullptr);
        return false;
    }
    const ChannelPlace red = PlaceOf(lf.dwRBitMask);
    const ChannelPlace green = PlaceOf(lf.dwGBitMask);
    const ChannelPlace blue = PlaceOf(lf.dwBBitMask);
    const ChannelPlace alpha = PlaceOf(lf.dwRGBAlphaBitMask);
    auto* base = static_cast<uint8_t*>(locked.lpSurface);
    for (size_t y = 0; y < Image.Height; ++y) {
        uint8_t* row = base + static_cast<ptrdiff_t>(y) * locked.lPitch;
        // Source rows are packed without padding, while destination rows advance by the pitch.
        const uint32_t* src = Image.PixelData.data() + y * Image.Width;
        for (size_t x = 0; x < Image.Width; ++x) {
            const uint32_t p = src[x];
            // The channel masks of a format do not overlap, so adding acts as a bitwise or. For
            // masks 0xF800, 0x07E0 and 0x001F without alpha, 0xFF8040FF gives 0xF800 + 0x0400 +
            // 0x0008 = 0xFC08.
            const DWORD value = Place(p >> 24, red) + Place((p >> 16) & 0xFF, green) +
                                Place((p >> 8) & 0xFF, blue) + Place(p & 0xFF, alpha);
            if (bytes == 4) {
                StorePixel<uint32_t>(row + x * 4, value);
            } else {
                StorePixel<uint16_t>(row + x * 2, static_cast<uint16_t>(value));
            }
        }
    }
    // Must come before the Blt, which cannot read from a locked surface.
    temp->Unlock(nullptr);
    const HRESULT blt = Surface->Blt(nullptr, temp.Get(), nullptr, DDBLT_WAIT, nullptr);
    return SUCCEEDED(blt);
}
