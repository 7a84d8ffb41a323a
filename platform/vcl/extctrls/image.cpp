// TImage.
#include "platform/vcl/control_painting.h"
#include "platform/vcl/extctrls.h"

// Draws a picture that reports its own changes through OnChange, which leads to PictureChanged,
// where the control is resized if AutoSize is set and then repainted.
TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner), Picture(new TPicture) {
    FWidth = 105;
    FHeight = 105;
    Picture->OnChange = [this](TObject*) { PictureChanged(); };
}

TImage::~TImage() {
    // Detached first, so nothing that happens during the deletion can call back into this object.
    Picture->OnChange = nullptr;
    delete Picture;
}

void TImage::SetAutoSize(bool Value) {
    FAutoSize = Value;
    PictureChanged();
}

void TImage::PictureChanged() {
    // An empty picture leaves the bounds alone, so the control does not collapse to nothing.
    if (FAutoSize && Picture->Width() > 0 && Picture->Height() > 0) {
        SetBounds(FLeft, FTop, Picture->Width(), Picture->Height());
    }
    Invalidate();
}

void TImage::Paint(TCanvas& Canvas, const TRect& Bounds) {
    const TGraphic* graphic = Picture->Graphic();
    if (graphic == nullptr || graphic->Empty()) {
        return;
    }
    if (Stretch) {
        vcl_paint::Graphic(Canvas, *graphic, Bounds.left, Bounds.top, Bounds, true);
        return;
    }
    int x = Bounds.left;
    int y = Bounds.top;
    if (Center) {
        // A picture larger than the control gets a negative offset: 125 pixels in 105 starts at
        // -10.
        x += ((Bounds.right - Bounds.left) - graphic->Width()) / 2;
        y += ((Bounds.bottom - Bounds.top) - graphic->Height()) / 2;
    }
    vcl_paint::Graphic(Canvas, *graphic, x, y, Bounds);
}
