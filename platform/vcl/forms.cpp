// TForm, TApplication and its message loop, TScreen.
#include "platform/vcl/forms.h"

#include <algorithm>

#include "platform/backend/backend.h"
#include "platform/vcl/extctrls.h"
#include "platform/win/module.h"

struct TBackendEvent {
    backend::Event ev;
};

TApplication* Application = new TApplication(nullptr);
TScreen* Screen = new TScreen(nullptr);

namespace {

// The user-event codes of QueueCall's and Terminate's wake-ups.
constexpr uint32_t kQueuedCallCode = 0x7651C001u;
constexpr uint32_t kWakeCode = 0x7651C002u;
constexpr int kDefaultFormWidth = 320;
constexpr int kDefaultFormHeight = 240;

// An event taken while waiting, handled by the next ProcessMessage.
std::deque<backend::Event> gPeeked;
// The modifier keys and mouse buttons as the latest input left them.
int gLastMods = 0;
WPARAM gButtons = 0;

backend::Border BorderOf(TFormBorderStyle style) {
    switch (style) {
        case bsNone:
            return backend::Border::None;
        case bsSizeable:
        case bsSizeToolWin:
            return backend::Border::Sizeable;
        default:
            return backend::Border::Single;
    }
}

backend::Cursor MapCursor(TCursor c) {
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

uint32_t ToRGB(TColor c) {
    const TColor rgb = ColorToRGB(c);
    return (static_cast<uint32_t>(GetRValue(rgb)) << 16) |
           (static_cast<uint32_t>(GetGValue(rgb)) << 8) | GetBValue(rgb);
}

// Appends the code points of UTF-8 text (malformed bytes are skipped).
std::vector<uint32_t> CodePoints(const std::string& s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) {
            ++i;
            continue;
        }
        uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        i += ok ? static_cast<size_t>(extra) + 1 : 1;
        if (ok) {
            out.push_back(cp);
        }
    }
    return out;
}

WPARAM MouseKeys() {
    WPARAM w = gButtons;
    if ((gLastMods & 1) != 0) {
        w |= MK_SHIFT;
    }
    if ((gLastMods & 2) != 0) {
        w |= MK_CONTROL;
    }
    return w;
}

}  // namespace

TShiftState KeyboardShiftState() {
    TShiftState s = 0;
    if ((gLastMods & 1) != 0 || backend::KeyIsDown(VK_SHIFT)) {
        s |= ssShift;
    }
    if ((gLastMods & 2) != 0 || backend::KeyIsDown(VK_CONTROL)) {
        s |= ssCtrl;
    }
    if ((gLastMods & 4) != 0 || backend::KeyIsDown(VK_MENU)) {
        s |= ssAlt;
    }
    return s;
}

// ---- TForm -------------------------------------------------------------------------

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
    backend::Init();
    FVisible = false;
    FNormalBounds = TRect{0, 0, kDefaultFormWidth, kDefaultFormHeight};
    FLeft = 0, FTop = 0, FWidth = kDefaultFormWidth, FHeight = kDefaultFormHeight;
    CreateHandle();
    Application->AddForm(this);
}

TForm::~TForm() {
    if (OnDestroy) {
        try {
            OnDestroy(this);
        } catch (...) {
            Application->HandleException(this);
        }
    }
    // Owned components and controls go while the window still exists.
    DestroyComponents();
    while (!FControls.empty()) {
        TControl* c = FControls.back();
        c->BeforeDestruction();
        delete c;
    }
    Application->RemoveForm(this);
    DestroyHandle();
    delete FImage;
    FImage = nullptr;
}

void TForm::DoCreate() {
    if (FCreated) {
        return;
    }
    FCreated = true;
    if (OnCreate) {
        try {
            OnCreate(this);
        } catch (...) {
            Application->HandleException(this);
        }
    }
}

void TForm::CreateHandle() {
    if (FHandle != nullptr || FWindow != 0) {
        return;
    }
    backend::WindowState st;
    st.border = BorderOf(FBorderStyle);
    int fl = 0, ft = 0, fr = 0, fb = 0;
    backend::FrameInsets(st.border, fl, ft, fr, fb);
    st.left = FNormalBounds.left + fl;
    st.top = FNormalBounds.top + ft;
    st.width = std::max(1, FNormalBounds.right - FNormalBounds.left - fl - fr);
    st.height = std::max(1, FNormalBounds.bottom - FNormalBounds.top - ft - fb);
    st.title = FCaption;
    FWindow = backend::CreateWindow(st);
    FHandle = CreateTopLevelWindow(FWindow, MakeWindowProc());
}

void TForm::DestroyHandle() {
    if (FHandle != nullptr) {
        TWinControl::DestroyHandle();
    }
    if (FWindow != 0) {
        backend::DestroyWindow(FWindow);
        FWindow = 0;
    }
}

void TForm::UpdateWindow() {
    if (FWindow == 0 || FUpdating) {
        return;
    }
    FUpdating = true;
    int ol = 0, ot = 0, ow = 0, oh = 0;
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
    st.fullscreen = old.fullscreen;
    st.title = FCaption;
    backend::SetWindowState(FWindow, st);
    if (st.topmost && !old.topmost) {
        backend::RaiseWindow(FWindow);
    }
    int nl = 0, nt = 0, nw = 0, nh = 0;
    backend::ClientBounds(FWindow, nl, nt, nw, nh);
    SyncBounds();
    FUpdating = false;
    // Windows reports its own changes synchronously; so do we.
    if (nl != ol || nt != ot) {
        SendMessage(FHandle, WM_MOVE, 0, MAKELPARAM(nl, nt));
    }
    if (nw != ow || nh != oh || st.maximized != old.maximized || st.minimized != old.minimized) {
        const WPARAM kind = st.minimized   ? SIZE_MINIMIZED
                            : st.maximized ? SIZE_MAXIMIZED
                                           : SIZE_RESTORED;
        SendMessage(FHandle, WM_SIZE, kind, st.minimized ? MAKELPARAM(0, 0) : MAKELPARAM(nw, nh));
    }
}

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
    FNormalBounds = TRect{ALeft, ATop, ALeft + std::max(0, AWidth), ATop + std::max(0, AHeight)};
    if (FWindowState == wsNormal) {
        UpdateWindow();
    }
}

void TForm::BoundsChanged() {}

void TForm::TextChanged() {
    UpdateWindow();
}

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
    FVisible = Value;
    if (Value) {
        if (!FShownOnce) {
            FShownOnce = true;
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
        if (OnShow) {
            try {
                OnShow(this);
            } catch (...) {
                Application->HandleException(this);
            }
        }
        UpdateWindow();
        Invalidate();
    } else {
        UpdateWindow();
        if (OnHide) {
            try {
                OnHide(this);
            } catch (...) {
                Application->HandleException(this);
            }
        }
    }
}

void TForm::Show() {
    SetVisible(true);
    if (FWindow != 0) {
        backend::RaiseWindow(FWindow);
    }
}

void TForm::Close() {
    bool canClose = true;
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
    if (FHandle != nullptr && (FComponentState & csDestroying) == 0) {
        InvalidateRect(FHandle, nullptr, 1);
    }
}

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
    std::fill(px.begin(), px.end(), ToRGB(FColor));
    if (!FControls.empty()) {
        PaintTree(*FImage->Canvas(), TPoint{});
    }
    if (OnPaint) {
        OnPaint(this);
    }
    if (FImage->Pixels().size() == static_cast<size_t>(w) * static_cast<size_t>(h)) {
        backend::PresentToWindow(FWindow, 0, 0, w, h, FImage->Pixels().data(), w * 4);
    }
}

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
}

void TForm::UpdateCursor(TControl* Over) {
    TCursor c = Screen->Cursor();
    for (TControl* x = Over; c == crDefault && x != nullptr; x = x->Parent()) {
        c = x->Cursor;
    }
    backend::SetCursor(MapCursor(c));
}

void TForm::HandleMouse(const TMessage& Message) {
    const TPoint p{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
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
    TControl* hit = ControlAtPos(p, false);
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
            if (button == mbLeft && under == target) {
                target->Click();
            }
            return;
        }
        default:
            return;
    }
}

void TForm::HandleKey(const TMessage& Message) {
    const TShiftState shift = KeyboardShiftState();
    TWinControl* focus =
        ActiveControl != nullptr && ActiveControl != this ? ActiveControl : nullptr;
    if (Message.Msg == WM_CHAR) {
        if (Message.WParam > 0xFF) {
            return;
        }
        char key = static_cast<char>(Message.WParam);
        if (KeyPreview && OnKeyPress) {
            OnKeyPress(this, key);
        }
        if (key == 0) {
            return;
        }
        if (focus != nullptr) {
            if (focus->OnKeyPress) {
                focus->OnKeyPress(focus, key);
            }
        } else if (!KeyPreview && OnKeyPress) {
            OnKeyPress(this, key);
        }
        return;
    }
    WORD key = static_cast<WORD>(Message.WParam);
    const bool down = Message.Msg == WM_KEYDOWN;
    TKeyEvent& mine = down ? OnKeyDown : OnKeyUp;
    if (KeyPreview && mine) {
        mine(this, key, shift);
    }
    if (key == 0) {
        return;
    }
    if (focus != nullptr) {
        TKeyEvent& theirs = down ? focus->OnKeyDown : focus->OnKeyUp;
        if (theirs) {
            theirs(focus, key, shift);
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
            SyncBounds();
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
        default:
            TWinControl::WndProc(Message);
            break;
    }
}

// ---- TApplication -------------------------------------------------------------------

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

TApplication::~TApplication() = default;

void TApplication::Initialize() {
    backend::Init();
}

void TApplication::AddForm(TForm* Form) {
    FForms.push_back(Form);
}

void TApplication::RemoveForm(TForm* Form) {
    FForms.erase(std::remove(FForms.begin(), FForms.end(), Form), FForms.end());
    if (FMainForm == Form) {
        FMainForm = nullptr;
    }
    if (FFocused != nullptr && FFocused == Form->Handle()) {
        FFocused = nullptr;
    }
}

TForm* TApplication::FormOfWindow(HWND Window) const {
    if (Window == nullptr) {
        return nullptr;
    }
    for (TForm* f : FForms) {
        if (f->Handle() == Window) {
            return f;
        }
    }
    return nullptr;
}

std::string TApplication::ExeName() const {
    return ExecutableName();
}

void TApplication::Run() {
    Initialize();
    if (FMainForm == nullptr || FTerminated) {
        return;
    }
    if (ShowMainForm) {
        FMainForm->Show();
    }
    while (!FTerminated && FMainForm != nullptr) {
        try {
            HandleMessage();
        } catch (...) {
            HandleException(this);
        }
    }
}

void TApplication::Terminate() {
    FTerminated = true;
    // Wakes a loop waiting for a message, as the quit message does.
    backend::PostUserEvent(kWakeCode, 0);
}

void TApplication::ProcessMessages() {
    while (ProcessMessage()) {
    }
}

void TApplication::HandleMessage() {
    if (!ProcessMessage()) {
        Idle();
    }
}

bool TApplication::ProcessMessage() {
    TBackendEvent e;
    if (!gPeeked.empty()) {
        e.ev = std::move(gPeeked.front());
        gPeeked.pop_front();
    } else if (!backend::NextEvent(e.ev, 0)) {
        // As on Windows, repaints and then timers come only once the queue is empty.
        if (HWND h = TakeWindowToPaint()) {
            TMsg msg;
            msg.hwnd = h;
            msg.message = WM_PAINT;
            Deliver(msg);
            return true;
        }
        return FireDueTimer();
    }
    DispatchEvent(e);
    return true;
}

void TApplication::Idle() {
    bool done = true;
    if (OnIdle) {
        try {
            OnIdle(this, done);
        } catch (...) {
            HandleException(this);
        }
    }
    if (done) {
        WaitMessage();
    }
}

void TApplication::WaitMessage() {
    if (!gPeeked.empty() || HasWindowsToPaint()) {
        return;
    }
    const int due = TimersNextDueMs();
    if (due == 0) {
        return;
    }
    backend::Event ev;
    if (backend::NextEvent(ev, due < 0 ? -1 : due)) {
        gPeeked.push_back(std::move(ev));
    }
}

void TApplication::Deliver(TMsg& Msg) {
    bool handled = false;
    if (OnMessage) {
        try {
            OnMessage(Msg, handled);
        } catch (...) {
            HandleException(this);
        }
    }
    if (!handled && Msg.hwnd != nullptr) {
        DispatchMessage(&Msg);
    }
}

void TApplication::FocusChanged(HWND Window, bool Gained) {
    const bool wasActive = FActive;
    if (Gained) {
        FFocused = Window;
    } else if (FFocused == Window) {
        FFocused = nullptr;
    }
    FActive = FFocused != nullptr;
    if (FActive != wasActive) {
        for (TForm* f : std::vector<TForm*>(FForms)) {
            if (FormOfWindow(f->Handle()) == f) {
                SendMessage(f->Handle(), WM_ACTIVATEAPP, FActive ? 1 : 0, 0);
            }
        }
        TNotifyEvent& e = FActive ? OnActivate : OnDeactivate;
        if (e) {
            try {
                e(this);
            } catch (...) {
                HandleException(this);
            }
        }
    }
    TMsg msg;
    msg.hwnd = Window;
    msg.message = WM_ACTIVATE;
    msg.wParam = Gained ? WA_ACTIVE : WA_INACTIVE;
    Deliver(msg);
}

void TApplication::DispatchEvent(const TBackendEvent& Event) {
    const backend::Event& ev = Event.ev;
    const HWND h = WindowFromBackend(ev.window);
    TMsg msg;
    msg.hwnd = h;
    msg.time = 0;
    switch (ev.type) {
        case backend::EventType::Quit:
            Terminate();
            return;
        case backend::EventType::User:
            if (ev.code == kQueuedCallCode) {
                RunQueuedCalls();
                return;
            }
            if (ev.code == kWakeCode) {
                return;
            }
            msg.hwnd = nullptr;
            msg.message = WM_APP;
            msg.wParam = ev.code;
            msg.lParam = static_cast<LPARAM>(ev.data);
            Deliver(msg);
            return;
        default:
            break;
    }
    if (h == nullptr) {
        return;
    }
    switch (ev.type) {
        case backend::EventType::Close:
            msg.message = WM_CLOSE;
            break;
        case backend::EventType::Moved:
            msg.message = WM_MOVE;
            msg.lParam = MAKELPARAM(ev.x, ev.y);
            break;
        case backend::EventType::Resized:
            msg.message = WM_SIZE;
            msg.wParam =
                backend::GetWindowState(ev.window).maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
            msg.lParam = MAKELPARAM(ev.x, ev.y);
            break;
        case backend::EventType::MoveSizeEnded:
            msg.message = WM_EXITSIZEMOVE;
            break;
        case backend::EventType::FocusGained:
            FocusChanged(h, true);
            return;
        case backend::EventType::FocusLost:
            FocusChanged(h, false);
            return;
        case backend::EventType::Expose:
            InvalidateRect(h, nullptr, 1);
            return;
        case backend::EventType::MouseMove:
            gLastMods = ev.mods;
            msg.message = WM_MOUSEMOVE;
            msg.wParam = MouseKeys();
            msg.lParam = MAKELPARAM(ev.x, ev.y);
            break;
        case backend::EventType::MouseDown:
        case backend::EventType::MouseUp: {
            gLastMods = ev.mods;
            const bool down = ev.type == backend::EventType::MouseDown;
            const WPARAM bit = ev.button == 1   ? MK_LBUTTON
                               : ev.button == 2 ? MK_RBUTTON
                                                : MK_MBUTTON;
            gButtons = down ? (gButtons | bit) : (gButtons & ~bit);
            msg.message = ev.button == 1   ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP)
                          : ev.button == 2 ? (down ? WM_RBUTTONDOWN : WM_RBUTTONUP)
                                           : (down ? WM_MBUTTONDOWN : WM_MBUTTONUP);
            msg.wParam = MouseKeys();
            msg.lParam = MAKELPARAM(ev.x, ev.y);
            break;
        }
        case backend::EventType::MouseWheel:
            msg.message = WM_MOUSEWHEEL;
            msg.wParam =
                MouseKeys() | (static_cast<WPARAM>(static_cast<uint16_t>(ev.y * 120)) << 16);
            break;
        case backend::EventType::KeyDown:
        case backend::EventType::KeyUp:
            gLastMods = ev.mods;
            msg.message = ev.type == backend::EventType::KeyDown ? WM_KEYDOWN : WM_KEYUP;
            msg.wParam = static_cast<WPARAM>(ev.key);
            break;
        case backend::EventType::Text:
            for (uint32_t cp : CodePoints(ev.text)) {
                TMsg ch = msg;
                ch.message = WM_CHAR;
                ch.wParam = cp;
                Deliver(ch);
            }
            return;
        default:
            return;
    }
    Deliver(msg);
}

void TApplication::QueueCall(std::function<void()> Call) {
    {
        std::lock_guard<std::mutex> lock(FQueueLock);
        FQueued.push_back(std::move(Call));
    }
    backend::PostUserEvent(kQueuedCallCode, 0);
}

void TApplication::RunQueuedCalls() {
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(FQueueLock);
            if (FQueued.empty()) {
                return;
            }
            call = std::move(FQueued.front());
            FQueued.pop_front();
        }
        try {
            call();
        } catch (...) {
            HandleException(this);
        }
    }
}

int TApplication::MessageBox(const std::string& Text, const std::string& Caption, UINT Flags) {
    return ::MessageBox(FMainForm != nullptr ? FMainForm->Handle() : nullptr, Text, Caption, Flags);
}

void TApplication::HandleException(TObject* Sender) {
    std::exception_ptr current = std::current_exception();
    if (!current) {
        return;
    }
    auto report = [&](Exception& e) {
        if (!OnException) {
            ShowException(e);
            return;
        }
        try {
            OnException(Sender, e);
        } catch (Exception& inner) {
            ShowException(inner);
        } catch (std::exception& inner) {
            Exception wrapped(inner.what());
            ShowException(wrapped);
        } catch (...) {
            Exception wrapped("Unknown exception");
            ShowException(wrapped);
        }
    };
    try {
        std::rethrow_exception(current);
    } catch (Exception& e) {
        report(e);
    } catch (std::exception& e) {
        Exception wrapped(e.what());
        report(wrapped);
    } catch (...) {
        Exception wrapped("Unknown exception");
        report(wrapped);
    }
}

void TApplication::ShowException(Exception& E) {
    const std::string caption =
        Title.empty() ? ChangeFileExt(ExtractFileName(ExeName()), "") : Title;
    MessageBox(E.Message, caption, MB_OK | MB_ICONERROR);
}

void DoneApplication() {
    Application->DestroyComponents();
}

void ShowMessage(const std::string& Msg) {
    const std::string caption = Application->Title.empty()
                                    ? ChangeFileExt(ExtractFileName(Application->ExeName()), "")
                                    : Application->Title;
    Application->MessageBox(Msg, caption, MB_OK);
}

// ---- TScreen ---------------------------------------------------------------------------

void TScreen::SetCursor(TCursor Value) {
    FCursor = Value;
    backend::SetCursor(MapCursor(Value));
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
