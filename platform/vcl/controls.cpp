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
    // The form is told while FParent still leads to it; RemoveControl clears that link. When
    // ~TWinControl of a form deletes its children, the form part is already gone, so the
    // dynamic_cast in ParentForm() gives null and ControlGone isn't called on it.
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
        // The old parent is invalidated before the link is cut, because the repaint request finds
        // the form through the parents.
        FParent->Invalidate();
        FParent->RemoveControl(this);
    }
    if (AParent != nullptr) {
        AParent->InsertControl(this);
    }
    // An existing window moves along if the new parent already has one. Otherwise it is destroyed,
    // and Handle() creates it again under the new parent when it is next needed.
    if (auto* wc = dynamic_cast<TWinControl*>(this); wc != nullptr && wc->FHandle != nullptr) {
        if (AParent == nullptr || !AParent->HandleAllocated() ||
            !SetParentWindow(wc->FHandle, AParent->FHandle)) {
            wc->DestroyHandle();
        }
    }
    Invalidate();
}

void TControl::SetAlign(TAlign Value) {
    if (Value != FAlign) {
        FAlign = Value;
        if (FParent != nullptr) {
            // The parent lays out its other children as well, since they gain or lose the space. A
            // control set to alNone keeps the bounds it had.
            FParent->Realign();
        }
        Invalidate();
    }
}

// Climbs while ParentColor is set and ends at the first control with its own colour, or at the
// topmost one, whose FColor counts even if its ParentColor is set.
TColor TControl::EffectiveColor() const {
    const TControl* c = this;
    while (c->ParentColor && c->FParent != nullptr) {
        c = c->FParent;
    }
    return c->FColor;
}

// Returns a reference to the Font of the control that supplies it, so it is valid only as long as
// that control keeps that font.
const TFont& TControl::EffectiveFont() const {
    const TControl* c = this;
    while (c->ParentFont && c->FParent != nullptr) {
        c = c->FParent;
    }
    return *c->Font;
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    AWidth = std::max(0, AWidth);
    AHeight = std::max(0, AHeight);
    // Stopping on unchanged bounds keeps a repeated layout from setting off further layouts and
    // repaints.
    if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) {
        return;
    }
    Invalidate();
    FLeft = ALeft, FTop = ATop, FWidth = AWidth, FHeight = AHeight;
    // The fields must be stored first: TWinControl::BoundsChanged reads them to move the window
    // and lay out the children.
    BoundsChanged();
    Invalidate();
}

TRect TControl::BoundsRect() const {
    return TRect{FLeft, FTop, FLeft + FWidth, FTop + FHeight};
}

TRect TControl::ClientRect() const {
    return TRect{0, 0, ClientWidth(), ClientHeight()};
}

// Adds each control's position on the way up; a control without a parent returns the point
// unchanged. For a control at (5, 5) in one at (10, 20) under the topmost, (1, 1) becomes (16,
// 26).
TPoint TControl::ClientToScreen(const TPoint& Point) const {
    TPoint p = Point;
    if (FParent == nullptr) {
        return p;
    }
    p.x += FLeft;
    p.y += FTop;
    return FParent->ClientToScreen(p);
}

// Works because ClientToScreen just shifts points: the shift of (0, 0) is subtracted.
TPoint TControl::ScreenToClient(const TPoint& Point) const {
    const TPoint origin = ClientToScreen(TPoint{});
    return TPoint{Point.x - origin.x, Point.y - origin.y};
}

// Null when the topmost control is not a form. A form without a parent gets itself back, which is
// why callers compare the result with this.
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
    // Comes after the flag is set because the parent's Realign leaves out hidden controls; the
    // space of a control being hidden goes to the others.
    VisibleChanged();
    Invalidate();
}

void TControl::VisibleChanged() {
    if (FAlign != alNone && FParent != nullptr) {
        FParent->Realign();
    }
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
        // The list order is the stacking order: PaintTree draws the last control on top and
        // ControlAtPos looks at it first. Realign also goes by this order among controls with the
        // same alignment.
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
    // The same colour still counts while ParentColor is set, because setting it ends the
    // inheriting.
    if (Value != FColor || ParentColor) {
        FColor = Value;
        ParentColor = false;
        Invalidate();
    }
}

void TControl::Invalidate() {
    if ((FComponentState & csDestroying) != 0) {
        return;
    }
    TForm* form = ParentForm();
    // Requests go to the form, which is repainted as a whole. A form doesn't pass the request on
    // to itself, as that could loop without end.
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

// Handed up from parent to parent until a class that overrides it uses it; at the top it is
// dropped.
void TControl::MouseWheel(int Steps) {
    if (FParent != nullptr) {
        FParent->MouseWheel(Steps);
    }
}

void TControl::Click() {
    if (OnClick) {
        OnClick(this);
    }
}

bool TControl::DialogKey(WORD /*Key*/) {
    return false;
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
        // The child's destructor calls RemoveControl on this control, which takes it off FControls
        // and so brings the loop to its end.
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

// Creates the window on first use. CreateHandle asks the parent for its Handle() in turn, so
// windows are created from the top down, and a missing parent along the way ends in the exception.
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
    // The lambda holds this, so the window must not outlive the control; the destructor calls
    // DestroyHandle for that reason. WndProc leaves its answer in m.Result, which is read after
    // Dispatch.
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
        // Children go first: destroying a window also destroys its child windows, which would
        // leave their controls with handles that no longer exist.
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
    // Just a window inside a parent is moved here; the children are laid out again in either case.
    if (FHandle != nullptr && FParent != nullptr) {
        SetChildWindowBounds(FHandle, BoundsRect());
    }
    Realign();
}

void TWinControl::InsertControl(TControl* AControl) {
    AControl->FParent = this;
    FControls.push_back(AControl);
    if (auto* wc = dynamic_cast<TWinControl*>(AControl)) {
        // Numbers follow the order of insertion and aren't handed back on removal, so a control
        // that is moved away and returned goes to the end of the tab order.
        wc->TabOrder = FNextTabOrder++;
    }
    if (AControl->FAlign != alNone) {
        Realign();
    }
}

void TWinControl::RemoveControl(TControl* AControl) {
    // Taken off the list before Realign, so that the remaining controls share out the space it
    // held.
    FControls.erase(std::remove(FControls.begin(), FControls.end(), AControl), FControls.end());
    AControl->FParent = nullptr;
    if (AControl->FAlign != alNone) {
        Realign();
    }
}

void TWinControl::Realign() {
    // Moving a child can lead back here, for example through VisibleChanged; the flag keeps a
    // second pass from starting inside the first.
    if (FAligning || (FComponentState & csDestroying) != 0) {
        return;
    }
    FAligning = true;
    TRect r = AlignRect();
    // Alignment decides the order first and the list order second. In a 200 by 100 area, a top
    // control 20 high takes the full width, a left one 50 wide gets rows 20 to 100, and a client
    // one gets the rest, columns 50 to 200.
    const TAlign order[] = {alTop, alBottom, alLeft, alRight, alClient};
    for (TAlign a : order) {
        for (TControl* c : FControls) {
            if (c->FAlign != a || !c->FVisible) {
                continue;
            }
            const int w = r.right - r.left;
            const int h = r.bottom - r.top;
            switch (a) {
                case alTop:
                    c->SetBounds(r.left, r.top, w, c->FHeight);
                    // Held at r.bottom, so a control taller than the remaining space leaves zero
                    // height for the others, not a negative one.
                    r.top = std::min(r.bottom, r.top + c->FHeight);
                    break;
                case alBottom:
                    c->SetBounds(r.left, r.bottom - c->FHeight, w, c->FHeight);
                    r.bottom = std::max(r.top, r.bottom - c->FHeight);
                    break;
                case alLeft:
                    c->SetBounds(r.left, r.top, c->FWidth, h);
                    r.left = std::min(r.right, r.left + c->FWidth);
                    break;
                case alRight:
                    c->SetBounds(r.right - c->FWidth, r.top, c->FWidth, h);
                    r.right = std::max(r.left, r.right - c->FWidth);
                    break;
                default:
                    // The rectangle isn't reduced here, so several alClient controls get the same
                    // area and lie on top of each other.
                    c->SetBounds(r.left, r.top, w, h);
                    break;
            }
        }
    }
    FAligning = false;
}

bool TWinControl::CanFocus() const {
    const TForm* form = ParentForm();
    // A form, or a control without one, can't take the focus. The loop below includes the form, so
    // a hidden or disabled form rules out its controls too.
    if (form == nullptr || form == this) {
        return false;
    }
    for (const TControl* c = this; c != nullptr; c = c->Parent()) {
        if (!c->Visible() || !c->Enabled()) {
            return false;
        }
    }
    return true;
}

void TWinControl::SetFocus() {
    if (!CanFocus()) {
        throw EInvalidOperation("Cannot focus a disabled or invisible window");
    }
    // CanFocus() has made sure that there is a form, so the pointer needs no check.
    ParentForm()->FocusControl(this);
}

bool TWinControl::Focused() const {
    const TForm* form = ParentForm();
    return form != nullptr && form->ActiveControl == this;
}

bool TWinControl::WantsKey(WORD /*Key*/) const {
    return false;
}

void TWinControl::KeyDown(WORD& Key, TShiftState Shift) {
    if (OnKeyDown) {
        OnKeyDown(this, Key, Shift);
    }
}

void TWinControl::KeyUp(WORD& Key, TShiftState Shift) {
    if (OnKeyUp) {
        OnKeyUp(this, Key, Shift);
    }
}

void TWinControl::KeyPress(uint32_t& CodePoint) {
    // The handler takes a single char, so characters above 0xFF pass by without the event.
    if (CodePoint <= 0xFF && OnKeyPress) {
        char key = static_cast<char>(CodePoint);
        OnKeyPress(this, key);
        // The handler may have replaced the key. Going through unsigned char keeps 0xE9 as 0xE9
        // where char is signed; a direct conversion would give 0xFFFFFFE9.
        CodePoint = static_cast<unsigned char>(key);
    }
}

void TWinControl::DoEnter() {
    if (OnEnter) {
        OnEnter(this);
    }
    Invalidate();
}

void TWinControl::DoExit() {
    if (OnExit) {
        OnExit(this);
    }
    Invalidate();
}

TControl* TWinControl::ControlAtPos(const TPoint& Point, bool AllowDisabled) const {
    // Runs from the back of the list, so the topmost of overlapping controls wins. Hidden ones are
    // skipped, as are disabled ones unless AllowDisabled is set, and the point then falls to
    // whatever lies beneath.
    for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
        TControl* c = *it;
        if (!c->Visible() || (!AllowDisabled && !c->Enabled())) {
            continue;
        }
        if (Point.x >= c->Left() && Point.x < c->Left() + c->Width() && Point.y >= c->Top() &&
            Point.y < c->Top() + c->Height()) {
            if (auto* wc = dynamic_cast<TWinControl*>(c)) {
                // Children are placed relative to their parent: the point (17, 28) over a control
                // at (10, 20) is looked up inside it as (7, 8). If no child is there, the control
                // itself is the result.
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
        // Paint gets its bounds in canvas coordinates. A control is painted before its own
        // children, so they appear on top of it, and a hidden control leaves out everything inside
        // it.
        c->Paint(Canvas, TRect{at.x, at.y, at.x + c->Width(), at.y + c->Height()});
        if (auto* wc = dynamic_cast<TWinControl*>(c)) {
            wc->PaintTree(Canvas, at);
        }
    }
}
