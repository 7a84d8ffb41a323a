// TWDirectDrawBasicSurface: one DirectDraw surface with the colour conversion and
// pixel routines of its pixel format, and a canvas drawing through its GDI DC.
// Part of unit WDX: include "dxlayer/WDX.h".
#pragma once

#include <cstdint>
#include <functional>

#include "platform/ddraw/ddraw.h"
#include "platform/vcl/graphics.h"
#include "platform/win/com.h"

class TWDirectX;
class TWDirectDrawClipper;

// Main thread only. Whoever creates a wrapper frees it; it owns one reference
// to its surface (taken by Start, given back by Stop and at destruction).
class TWDirectDrawBasicSurface : public TCanvas {
  public:
    TWDirectDrawBasicSurface();
    // Releases the canvas DC, then the surface reference.
    ~TWDirectDrawBasicSurface() override;

    // Takes a reference to Surface and chooses the routines for its format. On
    // an active wrapper only DX is replaced: the first surface stays. A nil
    // Surface leaves the wrapper inactive.
    void Start(TWDirectX* ADX, IDirectDrawSurface7* Surface);
    // Releases a held canvas DC, then the surface. Sizes, masks, ColorKey and
    // the routines keep their values. Nothing when inactive.
    void Stop();

    // Gives the canvas's device context back to the surface; call it before
    // the surface is blitted, flipped or locked again.
    void ReleaseCanvasDC();

    // Fill with a raw pixel value in the surface's format; nothing when inactive.
    void ColorFillRect(const TRect& Rect, DWORD Value);
    void ColorFill(DWORD Value);

    // Locks the whole surface and gives the address of pixel (X, Y). False
    // (nothing locked) outside the surface, when inactive or when the lock
    // fails. On True the surface stays locked until Unlock.
    bool LockPixelAddress(int X, int Y, void*& Address);
    // Ends the lock of LockPixelAddress; the fast writers may not be used after it.
    void Unlock();

    // Sets the source colour key from a TColor through ColorToPixelProc. A
    // failure stops the wrapper and raises through DX's error routine.
    void SetColorKey(TColor Color);

    // Fetches the surface attached to Surface with Caps into Target (started
    // with this wrapper's DX). Target gets this wrapper's size in any case.
    HRESULT AttachedSurfaceInto(IDirectDrawSurface7* Surface, DDSCAPS2 Caps,
                                TWDirectDrawBasicSurface& Target);

    // Binds the clipper's DirectDraw clipper; nil or an inactive clipper
    // removes it. Nothing on an inactive wrapper; a failure raises through DX.
    void SetClipper(TWDirectDrawClipper* Clipper);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Bits() const { return FBits; }
    bool Active() const { return FActive; }
    bool HasAlpha() const { return FHasAlpha; }
    DWORD RedMask() const { return FRedMask; }
    DWORD GreenMask() const { return FGreenMask; }
    DWORD BlueMask() const { return FBlueMask; }
    DWORD AlphaMask() const { return FAlphaMask; }
    TColor ColorKey() const { return FColorKey; }
    // The device context the canvas holds, or nullptr.
    HDC DC() const { return FDC; }
    // The wrapped surface (no reference added), nullptr when inactive.
    IDirectDrawSurface7* DDSurface() const { return FDDSurface.Get(); }

    // The component that started the wrapper: its log level, log and error
    // routine. Not owned.
    TWDirectX* DX = nullptr;
    // The value, in the surface's own format, that the writers and store
    // routines write. Set by callers only.
    DWORD PixelColor = 0;
    // The description from the last lock of LockPixelAddress; lpSurface is
    // nil when no such lock is held.
    DDSURFACEDESC2 LockDesc{};

    // Chosen by Start for the surface's format. Each is bound to this wrapper.
    std::function<DWORD(BYTE R, BYTE G, BYTE B)> RGBToPixelProc;
    std::function<DWORD(TColor C)> ColorToPixelProc;
    // Copies PixelColor to Dest at the format's width.
    std::function<void(void* Dest)> StoreColorProc;
    // Writes PixelColor at (X, Y) under a lock and unlock of its own.
    std::function<void(int X, int Y)> SetPixelProc;
    // Writes PixelColor at (X, Y) into the surface locked by LockPixelAddress:
    // no lock and no range test (asserted in debug builds).
    std::function<void(int X, int Y)> SetPixelFastProc;

  protected:
    // Gets the surface's DC when active and none is held.
    void CreateHandle() override;

  private:
    void ChooseRoutines(DWORD PixelFlags);
    // Binds the store routine and the writers of a width of Bytes bytes.
    template <int Bytes>
    void BindWriters();
    // The address of (X, Y) within the lock held in LockDesc.
    uint8_t* PixelAddress(int X, int Y) const;
    void LogAll(const char* Msg) const;

    bool FActive = false;
    HDC FDC = nullptr;
    int FWidth = 0;
    int FHeight = 0;
    int FBits = 0;
    TColor FColorKey = 0;
    bool FHasAlpha = false;
    DWORD FRedMask = 0;
    DWORD FGreenMask = 0;
    DWORD FBlueMask = 0;
    DWORD FAlphaMask = 0;
    ComPtr<IDirectDrawSurface7> FDDSurface;
};
