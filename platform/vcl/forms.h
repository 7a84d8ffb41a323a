// Forms subset: TForm over one backend window, the application object with
// its message loop, and the screen.
//
// Outer bounds: a bordered form's Left/Top/Width/Height are its client area
// plus the backend's nominal frame (backend FrameInsets: 3 pixels at the left,
// right and bottom, 26 at the top, the same for every bordered style); a
// borderless form's outer bounds are its client area. Changing the border
// style keeps the outer bounds, so the client area changes, as on Windows.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/controls.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/window.h"

// What the message loop takes from the backend (defined where it is used).
struct TBackendEvent;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };

using TBorderIcons = uint32_t;
constexpr TBorderIcons biSystemMenu = 0x1;
constexpr TBorderIcons biMinimize = 0x2;
constexpr TBorderIcons biMaximize = 0x4;
constexpr TBorderIcons biHelp = 0x8;

enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TPosition {
    poDesigned,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter
};
enum TCloseAction { caNone, caHide, caFree, caMinimize };

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

// A form: one top-level window with a stable handle, made hidden by the
// constructor and destroyed with the form.
//
// Construction: a form class builds its components in its constructor,
// between BeginLoading() and EndLoading() (which calls Loaded on each), and
// sets its events there. OnCreate then runs from DoCreate: CreateForm calls
// it once the reference is set; a form made with new calls DoCreate itself.
class TForm : public TWinControl {
  public:
    explicit TForm(TComponent* AOwner);
    // Destroys the owned components and the controls first, then the window.
    ~TForm() override;

    // Fires OnCreate the first time; later calls do nothing. An exception from
    // OnCreate goes to Application's handler.
    void DoCreate();

    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle Value);
    // Kept for the form's look; they do not change the window's behaviour.
    TBorderIcons BorderIcons = biSystemMenu | biMinimize | biMaximize;
    TFormStyle FormStyle() const { return FFormStyle; }
    void SetFormStyle(TFormStyle Value);
    TWindowState WindowState() const { return FWindowState; }
    void SetWindowState(TWindowState Value);
    // Applied when the form is first shown.
    TPosition Position = poDesigned;
    // The form's OnKeyDown / OnKeyUp / OnKeyPress see each key before the
    // focused control does (after Tab and a default button's Return, which
    // the form takes first).
    bool KeyPreview = false;
    // The focused control: keys go here (before the form's own OnKeyDown
    // when KeyPreview is off). Use FocusControl or SetFocus to move the focus
    // with OnEnter / OnExit; assigning it moves it silently.
    TWinControl* ActiveControl = nullptr;
    // Moves the focus to Control (nullptr: to no control), with OnExit and OnEnter.
    void FocusControl(TWinControl* Control);
    // The next (or previous) control in tab order after Current that can take
    // the focus, wrapping around; nullptr when there is none.
    TWinControl* FindNextControl(TWinControl* Current, bool GoForward) const;
    // Focuses FindNextControl's answer, if any.
    void SelectNext(TWinControl* Current, bool GoForward);

    // The control whose popup is open, or nullptr; opening one closes another.
    TControl* Popup() const { return FPopup; }
    void SetPopup(TControl* Control);

    // Outer bounds on the screen. While maximized or minimized they set the
    // bounds the form gets back in the normal state.
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
    // The client area as it is now.
    int ClientWidth() const override;
    int ClientHeight() const override;
    void SetClientWidth(int Value);
    void SetClientHeight(int Value);
    TPoint ClientToScreen(const TPoint& Point) const override;

    // Showing applies Position the first time, fires OnShow and paints.
    void SetVisible(bool Value) override;
    void Show();
    // OnCloseQuery, then OnClose with caHide; then, unless caNone: the main
    // form terminates the application; otherwise hide (caHide), minimize
    // (caMinimize) or Release (caFree).
    void Close();
    // Destroys the form once the current message is handled.
    void Release();
    // True while one of the form's windows has the focus.
    bool Active() const { return FActive; }

    // Queues a repaint: the client area filled with Color, then the controls'
    // Paint hooks, then OnPaint, presented to the window.
    void Invalidate() override;
    // Paints and presents now.
    void Repaint();
    // The canvas of the form's client-area image (what the last repaint
    // drew); drawing on it shows with the next present.
    TCanvas* Canvas();

    void WndProc(TMessage& Message) override;

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;
    TNotifyEvent OnResize;
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    TNotifyEvent OnPaint;

  protected:
    void CreateHandle() override;
    void DestroyHandle() override;
    void BoundsChanged() override;
    // The caption is the window's title.
    void TextChanged() override;

  private:
    friend class TControl;
    friend class TScreen;
    // A control on this form is being destroyed: forget it.
    void ControlGone(TControl* Control);
    // Gives the backend window the form's state and sends WM_MOVE / WM_SIZE
    // for what changed, as SetWindowPos does.
    void UpdateWindow();
    // Outer bounds from the backend's client bounds.
    void SyncBounds();
    void HandleMouse(const TMessage& Message);
    void HandleKey(const TMessage& Message);
    // Tab, Return and Escape as the form handles them; true when taken.
    bool DialogKey(WORD Key, TShiftState Shift, TWinControl* Focus);
    // The focused control when it can still take keys, else nullptr.
    TWinControl* KeyTarget();
    // Shows the cursor for the control under the mouse (Screen's, while set).
    void UpdateCursor(TControl* Over);

    uint32_t FWindow = 0;
    TFormBorderStyle FBorderStyle = bsSizeable;
    TFormStyle FFormStyle = fsNormal;
    TWindowState FWindowState = wsNormal;
    // Outer bounds in the normal state.
    TRect FNormalBounds;
    bool FCreated = false;
    bool FShownOnce = false;
    bool FActive = false;
    bool FUpdating = false;
    TBitmap* FImage = nullptr;
    TControl* FMouseCapture = nullptr;
    TControl* FMouseOver = nullptr;
    TControl* FPopup = nullptr;
    // The popup took the button press, so it also takes its release.
    bool FPopupCapture = false;
};

using TCustomForm = TForm;

using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;
using TExceptionEvent = std::function<void(TObject* Sender, Exception& E)>;
using TMessageEvent = std::function<void(TMsg& Msg, bool& Handled)>;

class TApplication : public TComponent {
  public:
    explicit TApplication(TComponent* AOwner);
    ~TApplication() override;

    // Brings up the backend (display or headless).
    void Initialize();
    std::string Title;
    bool ShowMainForm = true;

    // Constructs a TFormClass owned by the application, sets Reference, then
    // runs its DoCreate. The first form made so becomes the main form. A
    // constructor that throws leaves Reference nullptr and rethrows.
    template <typename TFormClass>
    void CreateForm(TFormClass*& Reference) {
        Reference = nullptr;
        TFormClass* form = new TFormClass(this);
        Reference = form;
        form->DoCreate();
        if (FMainForm == nullptr) {
            FMainForm = form;
        }
    }
    TForm* MainForm() const { return FMainForm; }

    // Shows the main form (unless already terminated or ShowMainForm is off)
    // and handles messages until Terminate or the main form closes.
    void Run();
    // The loop ends once the current message is handled.
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // Handles every pending message (input, window changes, queued calls,
    // repaints, due timers); no idle call, no wait.
    void ProcessMessages();
    // One message if there is one; otherwise the idle step: OnIdle with Done
    // starting true; Done true then waits for the next message (or timer).
    void HandleMessage();

    // The executable's absolute path.
    std::string ExeName() const;
    // True while one of the application's windows has the focus.
    bool Active() const { return FActive; }
    // The top-level window with the focus, or nullptr.
    HWND FocusedWindow() const { return FFocused; }

    // Called with nothing pending. Done false: called again at once.
    TIdleEvent OnIdle;
    // The application gains the focus (one of its windows gets it after none
    // had it) / loses it (none has it any more).
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    // Every exception that leaves an event, message, timer, idle or queued
    // handler comes here; unset, the default shows its message in a box
    // (caption Title, error icon). The loop goes on either way.
    TExceptionEvent OnException;
    // Sees each message taken from the queue first; Handled stops it.
    TMessageEvent OnMessage;

    int MessageBox(const std::string& Text, const std::string& Caption, UINT Flags = MB_OK);
    // Call inside a catch block: sends the exception being handled to
    // OnException or the default (std::exception and unknown ones wrapped in
    // an Exception with their text). Outside a catch block it does nothing.
    void HandleException(TObject* Sender);
    void ShowException(Exception& E);

    // Thread-safe: runs Call on the main thread from the message loop.
    void QueueCall(std::function<void()> Call);

    // The form behind a top-level window, or nullptr.
    TForm* FormOfWindow(HWND Window) const;

  private:
    friend class TForm;
    bool ProcessMessage();
    void Idle();
    void WaitMessage();
    void DispatchEvent(const TBackendEvent& Event);
    void Deliver(TMsg& Msg);
    void FocusChanged(HWND Window, bool Gained);
    void RunQueuedCalls();
    void AddForm(TForm* Form);
    void RemoveForm(TForm* Form);

    TForm* FMainForm = nullptr;
    std::vector<TForm*> FForms;
    bool FTerminated = false;
    bool FActive = false;
    HWND FFocused = nullptr;
    std::mutex FQueueLock;
    std::deque<std::function<void()>> FQueued;
};

// Made during static initialisation and never destroyed (see DoneApplication).
extern TApplication* Application;

// Destroys the application's forms and components (what the end of the
// program does): call it after Run when their destructors must run.
void DoneApplication();

// Runs an event handler (or any call) when one is set; an exception that
// escapes it goes to Application's handler with Sender, and the caller carries
// on as if the handler had returned.
template <typename Handler, typename... Args>
void FireEvent(TObject* Sender, const Handler& Event, Args&&... Arguments) {
    if constexpr (requires { static_cast<bool>(Event); }) {
        if (!static_cast<bool>(Event)) {
            return;
        }
    }
    try {
        Event(std::forward<Args>(Arguments)...);
    } catch (...) {
        Application->HandleException(Sender);
    }
}

// A box with the text, caption Application->Title, an OK button.
void ShowMessage(const std::string& Msg);

// The program's own answer to a replay's "query @NAME" for a name that no
// component has (facts a whole-program test reads that no control shows):
// true with the answer's fields ("\tkey=value..."), false when the name is
// not the program's. Empty: none. Asked on the main thread.
using TReplayQuery = std::function<bool(const std::string& Name, std::string& Answer)>;
void SetReplayQuery(TReplayQuery Query);

class TScreen : public TComponent {
  public:
    explicit TScreen(TComponent* AOwner) : TComponent(AOwner) {}
    // crDefault lets each control's Cursor show; anything else shows everywhere.
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor Value);
    // The desktop in pixels.
    int Width() const;
    int Height() const;
    // The form whose window has the focus, or nullptr.
    TForm* ActiveForm() const;

  private:
    TCursor FCursor = crDefault;
};

extern TScreen* Screen;
