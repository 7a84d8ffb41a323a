// TForm: one backend window, its painting, and the mouse and keys it hands to
// its controls.
#include "platform/vcl/forms.h"

#include <algorithm>

#include "platform/backend/backend.h"
#include "platform/vcl/forms_detail.h"

namespace {

// Keeps a form's fields and its backend window in step, and routes the window's messages to the
// controls. Setters change a field and call UpdateWindow, which pushes the whole state out, reads
// the resulting bounds back and sends WM_MOVE or WM_SIZE. Messages enter at WndProc, which hands
// them to SyncBounds, Repaint, HandleMouse or HandleKey. FNormalBounds is what the form asks for,
// while FLeft, FTop, FWidth and FHeight follow what the window really has. Focus, mouse capture,
// hover and popup are plain pointers to controls, so ControlGone must clear them when a control
// dies.
constexpr int kDefaultFormWidth = 320;
constexpr int kDefaultFormHeight = 240;

backend::Border BorderOf(TFormBorderStyle style) {
    switch (style) {
        case bsNone:
            return backend::Border::None;
        case bsSizeable:
        case bsSizeToolWin:
            return backend::Border::Sizeable;
        // bsSingle, bsDialog and bsToolWindow share the fixed frame.
        default:
            return backend::Border::Single;
    }
}

uint32_t ToRGB(TColor c) {
    // TColor keeps red in its low byte, while the form's image wants it in bits 16 to 23: 0x0000FF
    // becomes 0xFF0000. ColorToRGB comes first because a TColor may name a system colour instead
    // of holding components.
    const TColor rgb = ColorToRGB(c);
    return (static_cast<uint32_t>(GetRValue(rgb)) << 16) |
           (static_cast<uint32_t>(GetGValue(rgb)) << 8) | GetBValue(rgb);
}

}  // namespace

// ---- TForm -------------------------------------------------------------------------

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
    // The backend has to be up before CreateHandle asks it for a window.
    backend::Init();
    FVisible = false;
    // Set before CreateHandle, which sizes the new window from these bounds.
    FNormalBounds = TRect{0, 0, kDefaultFormWidth, kDefaultFormHeight};
    FLeft = 0, FTop = 0, FWidth = kDefaultFormWidth, FHeight = kDefaultFormHeight;
    CreateHandle();
    Application->AddForm(this);
}

TForm* vcl_forms::gMouseForm = nullptr;

TForm::~TForm() {
    if (vcl_forms::gMouseForm == this) {
        vcl_forms::gMouseForm = nullptr;
    }
    // Fired first, so the handler still finds the form's components and controls in place.
    FireEvent(this, OnDestroy, this);
    // Owned components and controls go while the window still exists.
    DestroyComponents();
    // Controls left over here were not owned by the form. The loop relies on each deleted control
    // taking itself out of FControls, and going from the back leaves the others where they are.
    while (!FControls.empty()) {
        TControl* c = FControls.back();
        c->BeforeDestruction();
        delete c;
    }
    Application->RemoveForm(this);
    // Called here because the base destructor would no longer reach this class's override.
    DestroyHandle();
    delete FImage;
    FImage = nullptr;
}

void TForm::DoCreate() {
    if (FCreated) {
        return;
    }
    // Set before the event, so a DoCreate call made from inside OnCreate does not fire it again.
    FCreated = true;
    FireEvent(this, OnCreate, this);
}

void TForm::CreateHandle() {
    if (FHandle != nullptr || FWindow != 0) {
        return;
    }
    backend::WindowState st;
    st.border = BorderOf(FBorderStyle);
    int fl = 0, ft = 0, fr = 0, fb = 0;
    backend::FrameInsets(st.border, fl, ft, fr, fb);
    // The backend places the client area, so the frame is taken off the outer bounds. The default
    // 320 by 240 form with its sizeable frame (3 left, right and bottom, 26 top) asks for a 314 by
    // 211 client area at (3, 26).
    st.left = FNormalBounds.left + fl;
    st.top = FNormalBounds.top + ft;
    st.width = std::max(1, FNormalBounds.right - FNormalBounds.left - fl - fr);
    st.height = std::max(1, FNormalBounds.bottom - FNormalBounds.top - ft - fb);
    st.title = FCaption;
    FWindow = backend::CreateWindow(st);
    FHandle = CreateTopLevelWindow(FWindow, MakeWindowProc());
}

// The handle goes before the backend window it was made for. Both are checked on their own, so a
// second call does nothing.
void TForm::DestroyHandle() {
    if (FHandle != nullptr) {
        TWinControl::DestroyHandle();
    }
    if (FWindow != 0) {
        backend::DestroyWindow(FWindow);
        FWindow = 0;
    }
}

// Pushes every field at once, so callers only have to set theirs first. A call made while the
// backend is being updated returns without doing anything.
void TForm::UpdateWindow() {
    if (FWindow == 0 || FUpdating) {
        return;
    }
    FUpdating = true;
    int ol = 0, ot = 0, ow = 0, oh = 0;
    // Taken before the change, to tell afterwards which messages are due.
    backend::ClientBounds(FWindow, ol, ot, ow, oh);
    const backend::WindowState old = backend::GetWindowState(FWindow);

    backend::WindowState st;
    st.border = BorderOf(FBorderStyle);
    int fl = 0, ft = 0, fr = 0, fb = 0;
    backend::FrameInsets(st.border, fl, ft, fr, fb);
    st.left = FNormalBounds.left + fl;
    st.top = FNormalBounds.top + ft;
    st.width = std::max(1, FNormalBounds.right - FNormalBounds.left - fl - fr);
    st.height = std::max(1, FNormalBounds.bottom - FNormalBounds.top - ft - fb);
    st.visible = FVisible;
    st.topmost = FFormStyle == fsStayOnTop;
    st.maximized = FWindowState == wsMaximized;
    st.minimized = FWindowState == wsMinimized;
    // The form has no field for full screen, so the window's present value is carried over;
    // otherwise any other change would reset it.
    st.fullscreen = old.fullscreen;
    st.title = FCaption;
    backend::SetWindowState(FWindow, st);
    // Raised only on becoming topmost, so later updates do not disturb the stacking order.
    if (st.topmost && !old.topmost) {
        backend::RaiseWindow(FWindow);
    }
    int nl = 0, nt = 0, nw = 0, nh = 0;
    backend::ClientBounds(FWindow, nl, nt, nw, nh);
    // The fields are brought up to date before the messages below, so their handlers read the new
    // bounds.
    SyncBounds();
    // Cleared before the messages are sent, so a handler that resizes or moves the form again is
    // not ignored.
    FUpdating = false;
    // Windows reports its own changes synchronously; so do we.
    if (nl != ol || nt != ot) {
        SendMessage(FHandle, WM_MOVE, 0, MAKELPARAM(nl, nt));
    }
    // A change of maximized or minimized state is reported even when the client size stays the
    // same.
    if (nw != ow || nh != oh || st.maximized != old.maximized || st.minimized != old.minimized) {
        const WPARAM kind = st.minimized   ? SIZE_MINIMIZED
                            : st.maximized ? SIZE_MAXIMIZED
                                           : SIZE_RESTORED;
        SendMessage(FHandle, WM_SIZE, kind, st.minimized ? MAKELPARAM(0, 0) : MAKELPARAM(nw, nh));
    }
}

// The reverse of the frame arithmetic in UpdateWindow: client bounds plus frame give the outer
// bounds. A minimized form keeps its last bounds.
void TForm::SyncBounds() {
    if (FWindow == 0 || FWindowState == wsMinimized) {
        return;
    }
    int l = 0, t = 0, w = 0, h = 0;
    backend::ClientBounds(FWindow, l, t, w, h);
    int fl = 0, ft = 0, fr = 0, fb = 0;
    backend::FrameInsets(BorderOf(FBorderStyle), fl, ft, fr, fb);
    FLeft = l - fl;
    FTop = t - ft;
    FWidth = w + fl + fr;
    FHeight = h + ft + fb;
    const backend::WindowState st = backend::GetWindowState(FWindow);
    // FNormalBounds follows the window only in the normal state. A maximized size stored here
    // would be lost as the size to restore to.
    if (!st.maximized && !st.minimized && !st.fullscreen) {
        FNormalBounds = TRect{FLeft, FTop, FLeft + FWidth, FTop + FHeight};
    }
}

void TForm::SetBorderStyle(TFormBorderStyle Value) {
    if (Value != FBorderStyle) {
        FBorderStyle = Value;
        UpdateWindow();
        Invalidate();
    }
}

void TForm::SetFormStyle(TFormStyle Value) {
    if (Value != FFormStyle) {
        FFormStyle = Value;
        UpdateWindow();
    }
}

void TForm::SetWindowState(TWindowState Value) {
    if (Value != FWindowState) {
        FWindowState = Value;
        UpdateWindow();
        Invalidate();
    }
}

void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    // Negative sizes become 0. The fields FLeft to FHeight are not touched here; SyncBounds sets
    // them from what the window ends up with.
    FNormalBounds = TRect{ALeft, ATop, ALeft + std::max(0, AWidth), ATop + std::max(0, AHeight)};
    if (FWindowState == wsNormal) {
        UpdateWindow();
    }
}

// Nothing to do: a form learns of its new bounds through WM_MOVE and WM_SIZE, where SyncBounds and
// Realign run.
void TForm::BoundsChanged() {}

void TForm::TextChanged() {
    UpdateWindow();
}

// Asked of the backend each time, so it is right even where FWidth is not refreshed, as in a
// minimized form.
int TForm::ClientWidth() const {
    int l = 0, t = 0, w = 0, h = 0;
    backend::ClientBounds(FWindow, l, t, w, h);
    return w;
}

int TForm::ClientHeight() const {
    int l = 0, t = 0, w = 0, h = 0;
    backend::ClientBounds(FWindow, l, t, w, h);
    return h;
}

// Turns the client width into an outer one: 400 with a 3 pixel frame on each side becomes 406. The
// rest comes from FNormalBounds, so on a maximized form this changes the size it is restored to.
void TForm::SetClientWidth(int Value) {
    int fl = 0, ft = 0, fr = 0, fb = 0;
    backend::FrameInsets(BorderOf(FBorderStyle), fl, ft, fr, fb);
    SetBounds(FNormalBounds.left, FNormalBounds.top, Value + fl + fr,
              FNormalBounds.bottom - FNormalBounds.top);
}

void TForm::SetClientHeight(int Value) {
    int fl = 0, ft = 0, fr = 0, fb = 0;
    backend::FrameInsets(BorderOf(FBorderStyle), fl, ft, fr, fb);
    SetBounds(FNormalBounds.left, FNormalBounds.top, FNormalBounds.right - FNormalBounds.left,
              Value + ft + fb);
}

TPoint TForm::ClientToScreen(const TPoint& Point) const {
    int l = 0, t = 0, w = 0, h = 0;
    backend::ClientBounds(FWindow, l, t, w, h);
    return TPoint{Point.x + l, Point.y + t};
}

void TForm::SetVisible(bool Value) {
    if (Value == FVisible) {
        return;
    }
    // Changed before the events, so a handler that sets the same value again returns at once, and
    // one that hides the form in OnShow has its way when UpdateWindow reads the field.
    FVisible = Value;
    if (Value) {
        if (!FShownOnce) {
            FShownOnce = true;
            // All four centring positions use the desktop. A 320 by 240 form on 1920 by 1080 goes
            // to (800, 420). Only FNormalBounds changes here; the UpdateWindow below moves the
            // window.
            if (Position == poScreenCenter || Position == poDesktopCenter ||
                Position == poMainFormCenter || Position == poOwnerFormCenter) {
                int dw = 0, dh = 0;
                backend::DesktopSize(dw, dh);
                const int w = FNormalBounds.right - FNormalBounds.left;
                const int h = FNormalBounds.bottom - FNormalBounds.top;
                FNormalBounds =
                    TRect{(dw - w) / 2, (dh - h) / 2, (dw - w) / 2 + w, (dh - h) / 2 + h};
            }
        }
        // Fired before this call shows the window, so the handler can still prepare the form.
        // Hiding runs the other way round: the window goes first, then OnHide.
        FireEvent(this, OnShow, this);
        UpdateWindow();
        Invalidate();
    } else {
        UpdateWindow();
        FireEvent(this, OnHide, this);
    }
}

void TForm::Show() {
    SetVisible(true);
    // Outside SetVisible, which returns early for a visible form, so Show also brings such a form
    // to the front.
    if (FWindow != 0) {
        backend::RaiseWindow(FWindow);
    }
}

void TForm::Close() {
    bool canClose = true;
    // Both events are called directly and not through FireEvent, so an exception from either
    // leaves Close with the form still open.
    if (OnCloseQuery) {
        OnCloseQuery(this, canClose);
    }
    if (!canClose) {
        return;
    }
    TCloseAction action = caHide;
    if (OnClose) {
        OnClose(this, action);
    }
    if (action == caNone) {
        return;
    }
    // Tested before the action, so for the main form caHide, caMinimize and caFree all end the
    // application.
    if (Application->MainForm() == this) {
        Application->Terminate();
    } else if (action == caHide) {
        Hide();
    } else if (action == caMinimize) {
        SetWindowState(wsMinimized);
    } else {
        Release();
    }
}

void TForm::Release() {
    // Looked up again by its handle, which is never reused, so a form already
    // gone is not freed twice.
    const HWND h = FHandle;
    Application->QueueCall([h] {
        if (TForm* f = Application->FormOfWindow(h)) {
            delete f;
        }
    });
}

void TForm::Invalidate() {
    // Controls deleted by the destructor may still ask for a repaint; a form being destroyed
    // ignores them.
    if (FHandle != nullptr && (FComponentState & csDestroying) == 0) {
        InvalidateRect(FHandle, nullptr, 1);
    }
}

// Made on demand, so there is a canvas before the first repaint. Repaint fills the whole image
// again, so what is drawn here lasts only until then.
TCanvas* TForm::Canvas() {
    if (FImage == nullptr) {
        FImage = new TBitmap;
    }
    return FImage->Canvas();
}

void TForm::Repaint() {
    if (FHandle == nullptr) {
        return;
    }
    // Validated first, so a hidden or minimized form does not keep a paint pending, and an
    // Invalidate made by a paint handler below still counts as a new request.
    ValidateRect(FHandle, nullptr);
    if (!FVisible || FWindowState == wsMinimized) {
        return;
    }
    int l = 0, t = 0, w = 0, h = 0;
    backend::ClientBounds(FWindow, l, t, w, h);
    if (w <= 0 || h <= 0) {
        return;
    }
    if (FImage == nullptr) {
        FImage = new TBitmap;
    }
    if (FImage->Width() != w || FImage->Height() != h) {
        FImage->SetSize(w, h);
    }
    std::vector<uint32_t>& px = FImage->Pixels();
    // Everything is drawn over this fill in order: the controls, then the popup above them, then
    // OnPaint on top of both.
    std::fill(px.begin(), px.end(), ToRGB(FColor));
    if (!FControls.empty()) {
        PaintTree(*FImage->Canvas(), TPoint{});
    }
    if (FPopup != nullptr) {
        FPopup->PaintPopup(*FImage->Canvas());
    }
    if (OnPaint) {
        OnPaint(this);
    }
    // The handlers above can resize the image, for example through a nested Repaint at a new size.
    // Presenting w by h pixels then would read with the wrong stride or past the end.
    if (FImage->Pixels().size() == static_cast<size_t>(w) * static_cast<size_t>(h)) {
        backend::PresentToWindow(FWindow, 0, 0, w, h, FImage->Pixels().data(), w * 4);
    }
}

// Only forgets the pointers. Neither DoExit nor ClosePopup is called, since the control is already
// being destroyed.
void TForm::ControlGone(TControl* Control) {
    if (FMouseCapture == Control) {
        FMouseCapture = nullptr;
    }
    if (FMouseOver == Control) {
        FMouseOver = nullptr;
    }
    if (ActiveControl == Control) {
        ActiveControl = nullptr;
    }
    if (FPopup == Control) {
        FPopup = nullptr;
        FPopupCapture = false;
    }
}

void TForm::FocusControl(TWinControl* Control) {
    // Focusing the form itself means that no control has the focus.
    if (Control == this) {
        Control = nullptr;
    }
    if (Control == ActiveControl) {
        return;
    }
    if (FPopup != nullptr) {
        TControl* popup = FPopup;
        // Cleared before ClosePopup, so a SetPopup(nullptr) made from there finds nothing left to
        // do.
        FPopup = nullptr;
        popup->ClosePopup();
    }
    TWinControl* old = ActiveControl;
    // Changed before DoExit, so OnExit already sees the new focus, and a FocusControl call made
    // there is noticed by the check below.
    ActiveControl = Control;
    if (old != nullptr) {
        old->DoExit();
    }
    // OnExit may have moved the focus on already.
    if (Control != nullptr && ActiveControl == Control) {
        Control->DoEnter();
    }
}

namespace {

// Depth first, each parent's children in TabOrder (ties in joining order).
void CollectTabOrder(const TWinControl* Parent, std::vector<TWinControl*>& Out) {
    std::vector<TWinControl*> children;
    for (int i = 0; i < Parent->ControlCount(); ++i) {
        if (auto* wc = dynamic_cast<TWinControl*>(Parent->Controls(i))) {
            children.push_back(wc);
        }
    }
    std::stable_sort(
        children.begin(), children.end(),
        [](const TWinControl* a, const TWinControl* b) { return a->TabOrder < b->TabOrder; });
    for (TWinControl* c : children) {
        // A container is listed too, ahead of its own children. FindNextControl later drops those
        // that cannot take the focus.
        Out.push_back(c);
        CollectTabOrder(c, Out);
    }
}

}  // namespace

TWinControl* TForm::FindNextControl(TWinControl* Current, bool GoForward) const {
    std::vector<TWinControl*> all;
    CollectTabOrder(this, all);
    if (all.empty()) {
        return nullptr;
    }
    const int n = static_cast<int>(all.size());
    const auto it = std::find(all.begin(), all.end(), Current);
    // With Current not in the list, the start lies just outside it, so the first control tried is
    // the first one going forward or the last one going back: with n 3, (3 - 1 + 3) % 3 is 2.
    int at = it == all.end() ? (GoForward ? -1 : n) : static_cast<int>(it - all.begin());
    // At most one full round. Current itself is tried last, so it is returned when no other
    // control qualifies.
    for (int step = 0; step < n; ++step) {
        at = GoForward ? (at + 1) % n : (at - 1 + n) % n;
        TWinControl* c = all[static_cast<size_t>(at)];
        if (c->TabStop && c->CanFocus()) {
            return c;
        }
    }
    return nullptr;
}

void TForm::SelectNext(TWinControl* Current, bool GoForward) {
    if (TWinControl* next = FindNextControl(Current, GoForward)) {
        FocusControl(next);
    }
}

void TForm::SetPopup(TControl* Control) {
    if (Control == FPopup) {
        return;
    }
    TControl* old = FPopup;
    // Replaced before the old popup is told to close, so a call back into SetPopup or ControlGone
    // from there does not find the old one still current.
    FPopup = Control;
    FPopupCapture = false;
    if (old != nullptr) {
        old->ClosePopup();
    }
    Invalidate();
}

void TForm::UpdateCursor(TControl* Over) {
    TCursor c = Screen->Cursor();
    // A cursor set on Screen wins. Otherwise the first control with a cursor of its own decides,
    // going from the one under the mouse up through its parents to the form.
    for (TControl* x = Over; c == crDefault && x != nullptr; x = x->Parent()) {
        c = x->Cursor != crDefault ? x->Cursor : x->DefaultCursor();
    }
    backend::SetCursor(vcl_forms::MapCursor(c));
}

// An open popup gets the first say, then the control holding the capture, then the one under the
// mouse, then the form. Positions arrive in client coordinates and go through the screen into the
// target's own.
void TForm::HandleMouse(const TMessage& Message) {
    const TPoint p{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
    vcl_forms::gMouseForm = this;
    TShiftState shift = KeyboardShiftState();
    if ((Message.WParam & MK_LBUTTON) != 0) {
        shift |= ssLeft;
    }
    if ((Message.WParam & MK_RBUTTON) != 0) {
        shift |= ssRight;
    }
    if ((Message.WParam & MK_MBUTTON) != 0) {
        shift |= ssMiddle;
    }
    if (FPopup != nullptr) {
        const TRect r = FPopup->PopupBounds();
        const bool inside = p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
        const bool press = Message.Msg == WM_LBUTTONDOWN || Message.Msg == WM_RBUTTONDOWN ||
                           Message.Msg == WM_MBUTTONDOWN;
        const bool release = Message.Msg == WM_LBUTTONUP || Message.Msg == WM_RBUTTONUP ||
                             Message.Msg == WM_MBUTTONUP;
        // While a button pressed in the popup is held, moves and the release go to it even from
        // outside its bounds, so a drag can leave it. Other moves outside pass on to the controls
        // below.
        if (inside || (FPopupCapture && !press)) {
            if (press) {
                FPopupCapture = true;
            } else if (release) {
                FPopupCapture = false;
            }
            TControl* popup = FPopup;
            FMouseOver = popup;
            UpdateCursor(popup);
            popup->PopupMouse(Message.Msg, p.x, p.y);
            return;
        }
        if (press) {
            // A press outside closes the popup; on its own control it only closes it.
            TControl* popup = FPopup;
            SetPopup(nullptr);
            if (ControlAtPos(p, false) == popup) {
                return;
            }
        }
    }
    TControl* hit = ControlAtPos(p, false);
    // The capture comes first, so a control that was pressed also sees the release, wherever the
    // mouse is by then.
    TControl* target = FMouseCapture != nullptr ? FMouseCapture : hit != nullptr ? hit : this;
    const TPoint screen = ClientToScreen(p);
    const TPoint local = target->ScreenToClient(screen);
    TMouseButton button = mbLeft;
    switch (Message.Msg) {
        case WM_MOUSEMOVE:
            FMouseOver = target;
            UpdateCursor(target);
            target->MouseMove(shift, local.x, local.y);
            return;
        // The cases fall through to the left button's code. The test in the middle one keeps
        // mbRight from being overwritten.
        case WM_RBUTTONDOWN:
            button = mbRight;
            [[fallthrough]];
        case WM_MBUTTONDOWN:
            if (Message.Msg == WM_MBUTTONDOWN) {
                button = mbMiddle;
            }
            [[fallthrough]];
        case WM_LBUTTONDOWN:
            FMouseCapture = target;
            // The focus moves before MouseDown, so the old control's OnExit has run by then. A
            // press on the form's empty area or on a control without TabStop leaves the focus
            // alone.
            if (auto* wc = dynamic_cast<TWinControl*>(target);
                wc != nullptr && wc != this && wc->TabStop && wc->CanFocus()) {
                FocusControl(wc);
            }
            target->MouseDown(button, shift, local.x, local.y);
            return;
        case WM_RBUTTONUP:
            button = mbRight;
            [[fallthrough]];
        case WM_MBUTTONUP:
            if (Message.Msg == WM_MBUTTONUP) {
                button = mbMiddle;
            }
            [[fallthrough]];
        case WM_LBUTTONUP: {
            FMouseCapture = nullptr;
            target->MouseUp(button, shift, local.x, local.y);
            // A click: let go over the control that was pressed.
            const TControl* under = hit != nullptr ? hit : this;
            // The hit was found before MouseUp ran. With the mouse captured, a release elsewhere
            // makes the two differ and there is no click.
            if (button == mbLeft && under == target) {
                target->Click();
            }
            return;
        }
        default:
            return;
    }
}

TWinControl* TForm::KeyTarget() {
    if (ActiveControl == nullptr || ActiveControl == this) {
        return nullptr;
    }
    if (!ActiveControl->CanFocus()) {
        // Hidden or disabled since it took the focus: it gets no more keys.
        FocusControl(nullptr);
        return nullptr;
    }
    return ActiveControl;
}

namespace {

// Walks the tree depth first and stops at every level once a control takes the key. A hidden or
// disabled container is skipped with all its children.
void OfferDialogKey(TWinControl* Parent, WORD Key, bool& Taken) {
    for (int i = 0; i < Parent->ControlCount() && !Taken; ++i) {
        TControl* c = Parent->Controls(i);
        if (!c->Visible() || !c->Enabled()) {
            continue;
        }
        if (c->DialogKey(Key)) {
            Taken = true;
        } else if (auto* wc = dynamic_cast<TWinControl*>(c)) {
            OfferDialogKey(wc, Key, Taken);
        }
    }
}

}  // namespace

bool TForm::DialogKey(WORD Key, TShiftState Shift, TWinControl* Focus) {
    if (Key == VK_TAB) {
        // Ctrl+Tab and Alt+Tab are not navigation here and go on as ordinary keys.
        if ((Shift & (ssCtrl | ssAlt)) != 0) {
            return false;
        }
        // Shift+Tab goes backwards. Tab counts as taken even when no control can receive the
        // focus.
        SelectNext(Focus, (Shift & ssShift) == 0);
        return true;
    }
    if (Key == VK_LEFT || Key == VK_RIGHT || Key == VK_UP || Key == VK_DOWN) {
        // With nothing focused, arrows do not start navigation, so the form's own key events can
        // use them.
        if (Focus == nullptr) {
            return false;
        }
        SelectNext(Focus, Key == VK_RIGHT || Key == VK_DOWN);
        return true;
    }
    if (Key == VK_RETURN || Key == VK_ESCAPE) {
        // A focused control that takes the key (a focused button) goes first.
        if (Focus != nullptr && Focus->DialogKey(Key)) {
            return true;
        }
        bool taken = false;
        OfferDialogKey(this, Key, taken);
        return taken;
    }
    return false;
}

void TForm::HandleKey(const TMessage& Message) {
    const TShiftState shift = KeyboardShiftState();
    TWinControl* focus = KeyTarget();
    if (Message.Msg == WM_CHAR) {
        uint32_t cp = static_cast<uint32_t>(Message.WParam);
        if (KeyPreview && OnKeyPress && cp <= 0xFF) {
            char key = static_cast<char>(cp);
            OnKeyPress(this, key);
            // Through unsigned char, as a signed char would turn 0xE9 into 0xFFFFFFE9. A handler
            // that sets the key to 0 swallows the character.
            cp = static_cast<unsigned char>(key);
        }
        if (cp == 0) {
            return;
        }
        if (focus != nullptr) {
            // Codes above 0xFF do not fit the form event's char, so only a focused control gets
            // them.
            focus->KeyPress(cp);
        } else if (!KeyPreview && OnKeyPress && cp <= 0xFF) {
            char key = static_cast<char>(cp);
            OnKeyPress(this, key);
        }
        return;
    }
    WORD key = static_cast<WORD>(Message.WParam);
    const bool down = Message.Msg == WM_KEYDOWN;
    // Only the press is offered for navigation, and a control that wants the key for itself keeps
    // it. A press taken here reaches no OnKeyDown, not even with KeyPreview on, but its release is
    // still delivered.
    if (down && (key == VK_TAB || key == VK_RETURN || key == VK_ESCAPE || key == VK_LEFT ||
                 key == VK_RIGHT || key == VK_UP || key == VK_DOWN)) {
        if ((focus == nullptr || !focus->WantsKey(key)) && DialogKey(key, shift, focus)) {
            return;
        }
    }
    TKeyEvent& mine = down ? OnKeyDown : OnKeyUp;
    if (KeyPreview && mine) {
        mine(this, key, shift);
    }
    // The preview handler set the key to 0 to stop it here.
    if (key == 0) {
        return;
    }
    if (focus != nullptr) {
        if (down) {
            focus->KeyDown(key, shift);
        } else {
            focus->KeyUp(key, shift);
        }
    } else if (!KeyPreview && mine) {
        mine(this, key, shift);
    }
}

void TForm::WndProc(TMessage& Message) {
    switch (Message.Msg) {
        case WM_MOVE:
            SyncBounds();
            break;
        case WM_SIZE:
            // First, so that Realign and OnResize work with the new bounds; OnResize then runs
            // after the controls have been realigned.
            SyncBounds();
            Realign();
            if (OnResize) {
                OnResize(this);
            }
            Invalidate();
            break;
        case WM_PAINT:
            Repaint();
            break;
        case WM_CLOSE:
            Close();
            break;
        case WM_ACTIVATE: {
            const bool active = LOWORD(Message.WParam) != WA_INACTIVE;
            // Activation messages that change nothing fire no event.
            if (active != FActive) {
                FActive = active;
                TNotifyEvent& e = active ? OnActivate : OnDeactivate;
                if (e) {
                    e(this);
                }
            }
            break;
        }
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            HandleMouse(Message);
            break;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
            HandleKey(Message);
            break;
        case WM_MOUSEWHEEL: {
            // The high word is signed, with 120 per notch: -240 gives -2 steps. The division
            // truncates, so a turn of 60 gives 0 and is dropped, not saved up.
            const int steps = static_cast<int16_t>(HIWORD(Message.WParam)) / 120;
            // The wheel goes to the control last under the mouse, and to the focused one only when
            // there is none. The form itself is ruled out below.
            TControl* target = FMouseOver != nullptr ? FMouseOver : KeyTarget();
            if (target != nullptr && target != this && steps != 0) {
                target->MouseWheel(steps);
            }
            break;
        }
        default:
            TWinControl::WndProc(Message);
            break;
    }
}
