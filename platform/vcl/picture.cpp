// TPicture and TPen.
#include <memory>

#include "platform/vcl/graphics.h"
#include "platform/vcl/jpeg.h"
#include "platform/vcl/sysutils.h"

// Copies pens, and keeps a picture's one graphic as a heap object the picture owns. Each
// replacement builds or loads the new graphic first, then deletes the old one, stores the new one
// and calls OnChange, so an exception while copying or loading leaves the old picture in place.
void TPen::Assign(TPersistent* Source) {
    if (const auto* pen = dynamic_cast<const TPen*>(Source)) {
        Color = pen->Color;
        Width = pen->Width;
        Style = pen->Style;
        return;
    }
    TPersistent::Assign(Source);
}

namespace {

// A source that is not a JPEG is copied into a TBitmap, whose Assign decides whether it can take
// it.
std::unique_ptr<TGraphic> CopyOf(TGraphic* Source) {
    std::unique_ptr<TGraphic> copy;
    if (dynamic_cast<TJPEGImage*>(Source) != nullptr) {
        copy = std::make_unique<TJPEGImage>();
    } else {
        copy = std::make_unique<TBitmap>();
    }
    copy->Assign(Source);
    return copy;
}

}  // namespace

TPicture::~TPicture() {
    delete FGraphic;
}

void TPicture::Changed() {
    if (OnChange) {
        OnChange(this);
    }
}

void TPicture::SetGraphic(TGraphic* Value) {
    // Also ends the call when both are nullptr: emptying an empty picture fires no OnChange.
    if (Value == FGraphic) {
        return;
    }
    TGraphic* next = Value != nullptr ? CopyOf(Value).release() : nullptr;
    delete FGraphic;
    FGraphic = next;
    Changed();
}

TBitmap* TPicture::Bitmap() {
    if (auto* bitmap = dynamic_cast<TBitmap*>(FGraphic)) {
        return bitmap;
    }
    auto* bitmap = new TBitmap;
    if (FGraphic != nullptr) {
        bitmap->Assign(FGraphic);
    }
    // Pointers taken earlier from Graphic() dangle from here on.
    delete FGraphic;
    FGraphic = bitmap;
    Changed();
    return bitmap;
}

void TPicture::LoadFromFile(const std::string& FileName) {
    // Lower case lets "A.JPG" match ".jpg".
    const std::string ext = LowerCase(ExtractFileExt(FileName));
    std::unique_ptr<TGraphic> graphic;
    if (ext == ".bmp") {
        graphic = std::make_unique<TBitmap>();
    } else if (ext == ".jpg" || ext == ".jpeg") {
        graphic = std::make_unique<TJPEGImage>();
    } else {
        throw EInvalidGraphic("Unknown picture file extension (" + ext + ")");
    }
    graphic->LoadFromFile(FileName);
    delete FGraphic;
    FGraphic = graphic.release();
    Changed();
}

void TPicture::Assign(TPersistent* Source) {
    if (Source == nullptr) {
        SetGraphic(nullptr);
        return;
    }
    if (auto* picture = dynamic_cast<TPicture*>(Source)) {
        // Assigning a picture to itself passes its own FGraphic, which SetGraphic ignores.
        SetGraphic(picture->FGraphic);
        return;
    }
    if (auto* graphic = dynamic_cast<TGraphic*>(Source)) {
        SetGraphic(graphic);
        return;
    }
    TPersistent::Assign(Source);
}
