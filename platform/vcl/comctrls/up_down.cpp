// TUpDown.
#include <algorithm>

#include "platform/vcl/comctrls.h"
#include "platform/vcl/control_painting.h"
#include "platform/vcl/stdctrls.h"

// Steps a number within a range from presses on two stacked arrow halves and keeps an associated
// control's text showing it. A left press picks a half and calls Step, which starts from the
// number in the associate, works out the next one, asks OnChanging and then stores it through
// SetPosition. The link with a TEdit runs both ways, FAssociate here and FUpDown in the edit, so
// both ends have to change together. SetParent and PlaceBesideAssociate call each other to bring
// the control under its associate's parent.
TUpDown::TUpDown(TComponent* AOwner) : TWinControl(AOwner) {
    FWidth = 17;
    FHeight = 21;
}

TUpDown::~TUpDown() {
    if (auto* edit = dynamic_cast<TEdit*>(FAssociate); edit != nullptr && edit->FUpDown == this) {
        edit->FUpDown = nullptr;
    }
}

void TUpDown::SetAssociate(TWinControl* Value) {
    if (Value == FAssociate || Value == this) {
        return;
    }
    if (auto* old = dynamic_cast<TEdit*>(FAssociate); old != nullptr && old->FUpDown == this) {
        old->FUpDown = nullptr;
    }
    FAssociate = Value;
    if (auto* edit = dynamic_cast<TEdit*>(Value)) {
        // An edit serves one up-down at a time: the previous one loses its associate here, or both
        // would go on writing to the same text.
        if (edit->FUpDown != nullptr && edit->FUpDown != this) {
            edit->FUpDown->FAssociate = nullptr;
        }
        edit->FUpDown = this;
    }
    PlaceBesideAssociate();
    WriteAssociate();
}

void TUpDown::SetParent(TWinControl* AParent) {
    TWinControl::SetParent(AParent);
    PlaceBesideAssociate();
}

void TUpDown::PlaceBesideAssociate() {
    if (FAssociate == nullptr) {
        return;
    }
    if (FParent != FAssociate->Parent() && FAssociate->Parent() != nullptr) {
        // SetParent comes back here once the parents match and sets the bounds then, so this pass
        // can stop.
        SetParent(FAssociate->Parent());
        return;
    }
    SetBounds(FAssociate->Left() + FAssociate->Width(), FAssociate->Top(), FWidth,
              FAssociate->Height());
}

void TUpDown::SetMin(int Value) {
    FMin = Value;
    if (FPosition < FMin) {
        SetPosition(FMin);
    }
    Invalidate();
}

void TUpDown::SetMax(int Value) {
    FMax = Value;
    if (FPosition > FMax) {
        SetPosition(FMax);
    }
    Invalidate();
}

void TUpDown::SetPosition(int Value) {
    // Min may be above Max while the two are being set one after the other; std::clamp needs its
    // bounds in order.
    const int lo = std::min(FMin, FMax);
    const int hi = std::max(FMin, FMax);
    FPosition = std::clamp(Value, lo, hi);
    WriteAssociate();
    Invalidate();
}

void TUpDown::WriteAssociate() {
    if (FAssociate != nullptr) {
        FAssociate->SetText(IntToStr(FPosition));
    }
}

void TUpDown::Step(int Direction) {
    const int lo = std::min(FMin, FMax);
    const int hi = std::max(FMin, FMax);
    int from = FPosition;
    if (FAssociate != nullptr) {
        // The user may have typed another number into the edit.
        from = std::clamp(StrToIntDef(FAssociate->Text(), FPosition), lo, hi);
    }
    // With 0..100 and Increment 10, 95 gives 105, which ends at 100, or at 0 with Wrap: the excess
    // is not carried over.
    int next = from + Direction * Increment;
    if (next > hi) {
        next = Wrap ? lo : hi;
    } else if (next < lo) {
        next = Wrap ? hi : lo;
    }
    if (next == from && from == FPosition) {
        return;
    }
    bool allow = true;
    if (OnChanging) {
        OnChanging(this, allow);
    }
    if (!allow) {
        return;
    }
    // With Position 5 and 4 typed, a step up gives 5 again: Position stays, but the text still has
    // to be rewritten.
    if (next != FPosition) {
        SetPosition(next);
    } else {
        WriteAssociate();
    }
    if (OnClick) {
        OnClick(this, Direction > 0 ? btNext : btPrev);
    }
}

void TUpDown::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TWinControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft) {
        return;
    }
    // At the default height of 21, rows 0 to 9 are the upper button, the same split that Paint
    // makes.
    FPressed = Y < FHeight / 2 ? 1 : -1;
    Invalidate();
    Step(FPressed);
}

void TUpDown::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TWinControl::MouseUp(Button, Shift, X, Y);
    FPressed = 0;
    Invalidate();
}

void TUpDown::Paint(TCanvas& Canvas, const TRect& Bounds) {
    const int mid = Bounds.top + (Bounds.bottom - Bounds.top) / 2;
    const TRect up{Bounds.left, Bounds.top, Bounds.right, mid};
    const TRect down{Bounds.left, mid, Bounds.right, Bounds.bottom};
    const TColor arrow = FEnabled ? clBtnText : clGrayText;
    const int cx = (Bounds.left + Bounds.right) / 2;
    vcl_paint::Fill(Canvas, up, clBtnFace);
    vcl_paint::ButtonFrame(Canvas, up, FPressed == 1);
    vcl_paint::Arrow(Canvas, cx, (up.top + up.bottom) / 2, true, arrow);
    vcl_paint::Fill(Canvas, down, clBtnFace);
    vcl_paint::ButtonFrame(Canvas, down, FPressed == -1);
    vcl_paint::Arrow(Canvas, cx, (down.top + down.bottom) / 2, false, arrow);
}
