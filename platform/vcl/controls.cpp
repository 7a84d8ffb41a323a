// TControl and TWinControl.
#include "platform/vcl/controls.h"

#include <algorithm>

#include "platform/vcl/forms.h"

namespace {

// The classic button face, the default background of controls.
constexpr TColor kButtonFace = static_cast<TColor>(0x8000000Fu);

}  // namespace

// ---- TControl ---------------------------------------------------------------------

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), Font(new TFont), FColor(kButtonFace) {}

TControl::~TControl() {
    if (TForm* form = ParentForm(); form != nullptr && form != this) {
        form->ControlGone(this);
    }
    if (FParent != nullptr) {
        FParent->RemoveControl(this);
    }
    delete Font;
}

void TControl::SetParent(TWinControl* AParent) {
    if (AParent == FParent || AParent == this) {
        return;
    }
    if (FParent != nullptr) {
        FParent->Invalidate();
        FParent->RemoveControl(this);
    }
    if (AParent != nullptr) {
        AParent->InsertControl(this);
    }
    if (auto* wc = dynamic_cast<TWinControl*>(this); wc != nullptr && wc->FHandle != nullptr) {
        if (AParent == nullptr || !AParent->HandleAllocated() ||
            !SetParentWindow(wc->FHandle, AParent->FHandle)) {
            wc->DestroyHandle();
        }
    }
    Invalidate();
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    AWidth = std::max(0, AWidth);
    AHeight = std::max(0, AHeight);
    if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) {
        return;
    }
    Invalidate();
    FLeft = ALeft, FTop = ATop, FWidth = AWidth, FHeight = AHeight;
    BoundsChanged();
    Invalidate();
}

TRect TControl::BoundsRect() const {
    return TRect{FLeft, FTop, FLeft + FWidth, FTop + FHeight};
}

TRect TControl::ClientRect() const {
    return TRect{0, 0, ClientWidth(), ClientHeight()};
}

TPoint TControl::ClientToScreen(const TPoint& Point) const {
    TPoint p = Point;
    if (FParent == nullptr) {
        return p;
    }
    p.x += FLeft;
    p.y += FTop;
    return FParent->ClientToScreen(p);
}

TPoint TControl::ScreenToClient(const TPoint& Point) const {
    const TPoint origin = ClientToScreen(TPoint{});
    return TPoint{Point.x - origin.x, Point.y - origin.y};
}

TForm* TControl::ParentForm() const {
    const TControl* c = this;
    while (c->FParent != nullptr) {
        c = c->FParent;
    }
    return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

void TControl::SetVisible(bool Value) {
    if (Value == FVisible) {
        return;
    }
    Invalidate();
    FVisible = Value;
    Invalidate();
}

bool TControl::Showing() const {
    for (const TControl* c = this; c != nullptr; c = c->FParent) {
        if (!c->FVisible) {
            return false;
        }
    }
    return true;
}

void TControl::SetEnabled(bool Value) {
    if (Value != FEnabled) {
        FEnabled = Value;
        Invalidate();
    }
}

void TControl::BringToFront() {
    if (FParent != nullptr) {
        auto& list = FParent->FControls;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        list.push_back(this);
    }
    Invalidate();
}

void TControl::SendToBack() {
    if (FParent != nullptr) {
        auto& list = FParent->FControls;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        list.insert(list.begin(), this);
    }
    Invalidate();
}

void TControl::SetCaption(const std::string& Value) {
    if (Value != FCaption) {
        FCaption = Value;
        TextChanged();
        Invalidate();
    }
}

void TControl::SetColor(TColor Value) {
    if (Value != FColor) {
        FColor = Value;
        Invalidate();
    }
}

void TControl::Invalidate() {
    if ((FComponentState & csDestroying) != 0) {
        return;
    }
    TForm* form = ParentForm();
    if (form != nullptr && form != this) {
        form->Invalidate();
    }
}

void TControl::Paint(TCanvas& /*Canvas*/, const TRect& /*Bounds*/) {}

void TControl::MouseMove(TShiftState Shift, int X, int Y) {
    if (OnMouseMove) {
        OnMouseMove(this, Shift, X, Y);
    }
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseDown) {
        OnMouseDown(this, Button, Shift, X, Y);
    }
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseUp) {
        OnMouseUp(this, Button, Shift, X, Y);
    }
}

void TControl::Click() {
    if (OnClick) {
        OnClick(this);
    }
}

void TControl::WndProc(TMessage& /*Message*/) {}

void TControl::Dispatch(TMessage& Message) {
    FireEvent(this, [this, &Message] { WndProc(Message); });
}

// ---- TWinControl ---------------------------------------------------------------

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
    while (!FControls.empty()) {
        TControl* c = FControls.back();
        // Its destructor leaves the list (and its owner's).
        c->BeforeDestruction();
        delete c;
    }
    DestroyHandle();
}

TControl* TWinControl::Controls(int Index) const {
    if (Index < 0 || Index >= ControlCount()) {
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    }
    return FControls[static_cast<size_t>(Index)];
}

HWND TWinControl::Handle() {
    if (FHandle == nullptr) {
        CreateHandle();
    }
    if (FHandle == nullptr) {
        throw Exception("Control '" + Name + "' has no parent window");
    }
    return FHandle;
}

WNDPROC TWinControl::MakeWindowProc() {
    return [this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        TMessage m;
        m.Msg = msg;
        m.WParam = wParam;
        m.LParam = lParam;
        Dispatch(m);
        return m.Result;
    };
}

void TWinControl::CreateHandle() {
    if (FParent == nullptr) {
        return;
    }
    const HWND parent = FParent->Handle();
    FHandle = CreateChildWindow(parent, BoundsRect(), MakeWindowProc());
}

void TWinControl::DestroyHandle() {
    if (FHandle != nullptr) {
        for (TControl* c : FControls) {
            if (auto* wc = dynamic_cast<TWinControl*>(c)) {
                wc->DestroyHandle();
            }
        }
        ::DestroyWindow(FHandle);
        FHandle = nullptr;
    }
}

void TWinControl::BoundsChanged() {
    if (FHandle != nullptr && FParent != nullptr) {
        SetChildWindowBounds(FHandle, BoundsRect());
    }
}

void TWinControl::InsertControl(TControl* AControl) {
    AControl->FParent = this;
    FControls.push_back(AControl);
}

void TWinControl::RemoveControl(TControl* AControl) {
    FControls.erase(std::remove(FControls.begin(), FControls.end(), AControl), FControls.end());
    AControl->FParent = nullptr;
}

TControl* TWinControl::ControlAtPos(const TPoint& Point, bool AllowDisabled) const {
    for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
        TControl* c = *it;
        if (!c->Visible() || (!AllowDisabled && !c->Enabled())) {
            continue;
        }
        if (Point.x >= c->Left() && Point.x < c->Left() + c->Width() && Point.y >= c->Top() &&
            Point.y < c->Top() + c->Height()) {
            if (auto* wc = dynamic_cast<TWinControl*>(c)) {
                const TPoint inner{Point.x - c->Left(), Point.y - c->Top()};
                if (TControl* deeper = wc->ControlAtPos(inner, AllowDisabled)) {
                    return deeper;
                }
            }
            return c;
        }
    }
    return nullptr;
}

void TWinControl::PaintTree(TCanvas& Canvas, const TPoint& Origin) {
    for (TControl* c : FControls) {
        if (!c->Visible()) {
            continue;
        }
        const TPoint at{Origin.x + c->Left(), Origin.y + c->Top()};
        c->Paint(Canvas, TRect{at.x, at.y, at.x + c->Width(), at.y + c->Height()});
        if (auto* wc = dynamic_cast<TWinControl*>(c)) {
            wc->PaintTree(Canvas, at);
        }
    }
}
