// TWDirectDrawPalette and TWDirectDrawClipper of unit WDX.
#include "dxlayer/WDX.h"
#include "dxlayer/WDX/log.h"

namespace {

// Without a TWDirectX there is no error routine to go through.
void RequireDX(TWDirectX* DX, const char* Context) {
    if (DX == nullptr) {
        throw Exception(std::string(Context) + "\r" + DirectDrawErrorText(DDERR_NOTINITIALIZED));
    }
}

}  // namespace

// ---- TWDirectDrawPalette ---------------------------------------------------------

TWDirectDrawPalette::TWDirectDrawPalette(TComponent* AOwner) : TComponent(AOwner) {
    for (size_t i = 0; i < Entries.size(); ++i) {
        const BYTE v = static_cast<BYTE>(i);
        Entries[i] = PALETTEENTRY{v, v, v, 0};
    }
}

TWDirectDrawPalette::~TWDirectDrawPalette() = default;

void TWDirectDrawPalette::Start(TWDirectX* ADX) {
    DX = ADX;
    if (FActive) {
        return;
    }
    LogAll(DX, "TWDirectDrawPalette.Start");
    RequireDX(DX, "TWDirectDraw.CreatePalette");
    // Raises on failure, leaving the component inactive.
    DX->CreatePalette(Entries, FDDPalette);
    FActive = true;
}

void TWDirectDrawPalette::Stop() {
    FActive = false;
    FDDPalette.Reset();
    // A palette never started has no DX to log to.
    LogAll(DX, "TWDirectDrawPalette.Stopped");
}

// ---- TWDirectDrawClipper ---------------------------------------------------------

TWDirectDrawClipper::TWDirectDrawClipper(TComponent* AOwner) : TComponent(AOwner) {}

TWDirectDrawClipper::~TWDirectDrawClipper() = default;

void TWDirectDrawClipper::Start(TWDirectX* ADX) {
    DX = ADX;
    if (FActive) {
        return;
    }
    LogAll(DX, "TWDirectDrawClipper.Start");
    RequireDX(DX, "TWDirectDraw.CreateClipper");
    // Raises on failure, leaving the component inactive.
    DX->CreateClipper(FDDClipper);
    FActive = true;
}

void TWDirectDrawClipper::Stop() {
    FActive = false;
    FDDClipper.Reset();
    LogAll(DX, "TWDirectDrawClipper.Stopped");
}

void TWDirectDrawClipper::SetClipWindow(HWND Window) {
    if (!FActive) {
        return;
    }
    FDDClipper->SetHWnd(0, Window);
}
