// TWDirectDrawPalette and TWDirectDrawClipper: components holding one DirectDraw
// palette or clipper while started. Part of unit WDX: include "dxlayer/WDX.h".
#pragma once

#include <array>

#include "platform/ddraw/ddraw.h"
#include "platform/vcl/classes.h"
#include "platform/win/com.h"

class TWDirectX;

// A 256-entry palette, made from Entries by Start. Nothing attaches it to a
// surface.
class TWDirectDrawPalette : public TComponent {
  public:
    // Entries start as a grey ramp: entry i is (i, i, i, 0).
    explicit TWDirectDrawPalette(TComponent* AOwner);
    ~TWDirectDrawPalette() override;

    // Makes the palette through DX; a failure raises through DX's error
    // routine and leaves the component inactive. On an active palette only
    // DX is replaced.
    void Start(TWDirectX* ADX);
    // Releases the palette; safe on a palette never started.
    void Stop();

    bool Active() const { return FActive; }
    // One counted reference while active, nullptr otherwise.
    IDirectDrawPalette* DDPalette() const { return FDDPalette.Get(); }

    // Not owned; set by every Start.
    TWDirectX* DX = nullptr;
    std::array<PALETTEENTRY, 256> Entries{};

  private:
    bool FActive = false;
    ComPtr<IDirectDrawPalette> FDDPalette;
};

// A clipper bound to a window; TWDirectDrawBasicSurface::SetClipper attaches it.
class TWDirectDrawClipper : public TComponent {
  public:
    explicit TWDirectDrawClipper(TComponent* AOwner);
    ~TWDirectDrawClipper() override;

    // Makes the clipper through DX; a failure raises through DX's error
    // routine and leaves the component inactive. On an active clipper only DX
    // is replaced.
    void Start(TWDirectX* ADX);
    // Releases the clipper; safe on a clipper never started.
    void Stop();
    // Clips to Window's client area; nothing when inactive.
    void SetClipWindow(HWND Window);

    bool Active() const { return FActive; }
    // One counted reference while active, nullptr otherwise.
    IDirectDrawClipper* DDClipper() const { return FDDClipper.Get(); }

    // Not owned; set by every Start.
    TWDirectX* DX = nullptr;

  private:
    bool FActive = false;
    ComPtr<IDirectDrawClipper> FDDClipper;
};
