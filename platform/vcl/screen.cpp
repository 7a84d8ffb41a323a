// TScreen: the desktop's size, the active form and the cursor that overrides
// every control's.
#include "platform/backend/backend.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/forms_detail.h"

TScreen* Screen = new TScreen(nullptr);

backend::Cursor vcl_forms::MapCursor(TCursor c) {
    switch (c) {
        case crNone:
            return backend::Cursor::None;
        case crIBeam:
            return backend::Cursor::IBeam;
        case crHourGlass:
            return backend::Cursor::Wait;
        case crHandPoint:
            return backend::Cursor::Hand;
        default:
            return backend::Cursor::Arrow;
    }
}

void TScreen::SetCursor(TCursor Value) {
    FCursor = Value;
    // Back to crDefault: the control under the mouse shows its own again.
    TForm* form = vcl_forms::gMouseForm;
    if (Value == crDefault && form != nullptr) {
        form->UpdateCursor(form->FMouseOver);
        return;
    }
    backend::SetCursor(vcl_forms::MapCursor(Value));
}

int TScreen::Width() const {
    int w = 0, h = 0;
    backend::DesktopSize(w, h);
    return w;
}

int TScreen::Height() const {
    int w = 0, h = 0;
    backend::DesktopSize(w, h);
    return h;
}

TForm* TScreen::ActiveForm() const {
    return Application->FormOfWindow(Application->FocusedWindow());
}
