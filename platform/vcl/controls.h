// Controls subset: TControl (bounds, visibility, cursor, hint, mouse events,
// the paint hook) and TWinControl (child controls and a window handle).
//
// Handles: a form owns a top-level window; every other TWinControl gets, on
// first use of Handle(), a child window whose client area is the control's
// own bounds, so GetClientRect and ClientToScreen of a control's handle
// describe that control (the layer's output control may be any of them).
//
// Adding a control: declare it behind the header of its family (stdctrls.h,
// extctrls.h, comctrls.h) and give it a file in the folder of that name. It
// draws itself in Paint with the helpers of control_painting.h, takes input by
// overriding MouseDown/MouseMove/MouseUp/MouseWheel and, when windowed,
// KeyDown/KeyPress/WantsKey; the form (forms.cpp) routes the events, moves
// the focus and owns the one open popup. Handlers that the loop itself calls
// go through FireEvent (forms.h), so an exception reaches Application.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/classes.h"
#include "platform/vcl/graphics.h"
#include "platform/win/window.h"

using TShiftState = uint32_t;
constexpr TShiftState ssShift = 0x01;
constexpr TShiftState ssAlt = 0x02;
constexpr TShiftState ssCtrl = 0x04;
constexpr TShiftState ssLeft = 0x08;
constexpr TShiftState ssRight = 0x10;
constexpr TShiftState ssMiddle = 0x20;
constexpr TShiftState ssDouble = 0x40;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

// Where a control keeps itself in its parent's client area: alTop, alBottom,
// alLeft and alRight take a strip along that side (in that order, each from
// what is left), alClient the rest; alNone keeps its own bounds.
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

using TCursor = int16_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crHandPoint = -21;

using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TKeyEvent = std::function<void(TObject* Sender, WORD& Key, TShiftState Shift)>;
// Key is the typed character as Latin-1 (the German letters included); a
// handler that sets it to 0 swallows it. Characters past U+00FF reach the
// controls without this event.
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

class EInvalidOperation : public Exception {
  public:
    using Exception::Exception;
};

// The keyboard's shift keys as the latest input left them.
TShiftState KeyboardShiftState();

class TWinControl;
class TForm;

class TControl : public TComponent {
  public:
    explicit TControl(TComponent* AOwner);
    // Leaves its parent.
    ~TControl() override;

    // Set from the parent's Align pass; setting it realigns the parent.
    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign Value);

    TWinControl* Parent() const { return FParent; }
    // Leaves the old parent's list and joins the new one's at the front.
    virtual void SetParent(TWinControl* AParent);

    // Bounds in the parent's client coordinates; a form's are its outer
    // bounds on the screen.
    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int Value) { SetBounds(Value, FTop, FWidth, FHeight); }
    void SetTop(int Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
    void SetWidth(int Value) { SetBounds(FLeft, FTop, Value, FHeight); }
    void SetHeight(int Value) { SetBounds(FLeft, FTop, FWidth, Value); }
    // Negative sizes become 0.
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    TRect BoundsRect() const;

    virtual int ClientWidth() const { return FWidth; }
    virtual int ClientHeight() const { return FHeight; }
    // (0, 0, ClientWidth, ClientHeight).
    TRect ClientRect() const;
    // This control's client coordinates to the screen's and back. A control
    // on no form maps as if its parent chain started at the screen origin.
    virtual TPoint ClientToScreen(const TPoint& Point) const;
    TPoint ScreenToClient(const TPoint& Point) const;
    // The form this control is on (itself for a form), or nullptr.
    TForm* ParentForm() const;

    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool Value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible itself and through all its parents.
    bool Showing() const;
    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool Value);

    // Front of the parent's list: painted last, hit first.
    void BringToFront();
    void SendToBack();

    std::string Caption() const { return FCaption; }
    void SetCaption(const std::string& Value);
    virtual std::string Text() const { return FCaption; }
    virtual void SetText(const std::string& Value) { SetCaption(Value); }

    // The background (system colours allowed; ColorToRGB resolves them).
    // Setting it clears ParentColor.
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    // The parent's colour is used instead of Color.
    bool ParentColor = false;
    // Color, or the parent's while ParentColor is set.
    TColor EffectiveColor() const;
    // Owned by the control; assign its fields, never replace it. While
    // ParentFont is set the control draws with its parent's font instead:
    // clear ParentFont when giving a control a font of its own.
    TFont* const Font;
    bool ParentFont = true;
    // Font, or the parent's effective font while ParentFont is set.
    const TFont& EffectiveFont() const;

    // The mouse cursor over this control; crDefault takes the parent's.
    TCursor Cursor = crDefault;
    // What crDefault shows over this control itself (an edit's I-beam).
    virtual TCursor DefaultCursor() const { return crDefault; }
    std::string Hint;
    bool ShowHint = false;

    TNotifyEvent OnClick;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

    // Queues a repaint of the form the control is on.
    virtual void Invalidate();

    // Draws the control onto its form's canvas; Bounds is the control's
    // rectangle in the canvas (form client coordinates). The form paints its
    // background, then each visible control, parents before children and
    // back to front. The default draws nothing.
    virtual void Paint(TCanvas& Canvas, const TRect& Bounds);

    // Input as the form delivers it, in this control's client coordinates.
    // The defaults fire the events.
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    // Steps: positive away from the user. The default hands it to the parent.
    virtual void MouseWheel(int Steps);
    virtual void Click();
    // The form offers Return and Escape (when the focused control does not
    // want them) to every showing, enabled control; true: taken (a default
    // button pressed itself).
    virtual bool DialogKey(WORD Key);

    // A control may hold one popup at a time over the whole form (an open
    // drop-down list), in the form's client coordinates; while it is open the
    // form paints it last and sends it the mouse inside it.
    virtual TRect PopupBounds() const { return TRect{}; }
    virtual void PaintPopup(TCanvas& /*Canvas*/) {}
    virtual void PopupMouse(UINT /*Msg*/, int /*X*/, int /*Y*/) {}
    // The form closes it (a click elsewhere, the control going away).
    virtual void ClosePopup() {}

    // The control's messages. Overrides handle what they want and pass the
    // rest on to the inherited WndProc.
    virtual void WndProc(TMessage& Message);
    // Runs WndProc; an exception that leaves it goes to Application's handler.
    void Dispatch(TMessage& Message);

  protected:
    friend class TWinControl;
    // After the bounds changed (the new ones are in FLeft..FHeight).
    virtual void BoundsChanged() {}
    // After Caption changed.
    virtual void TextChanged() {}
    // After Visible changed.
    virtual void VisibleChanged();

    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    bool FVisible = true;
    bool FEnabled = true;
    TAlign FAlign = alNone;
    std::string FCaption;
    TColor FColor;
};

// A control without a window of its own (labels, images, shapes): it paints
// onto its parent and takes the mouse, never the focus.
class TGraphicControl : public TControl {
  public:
    using TControl::TControl;
};

class TWinControl : public TControl {
  public:
    explicit TWinControl(TComponent* AOwner);
    // Destroys the child controls still in its list, then its handle.
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(FControls.size()); }
    // Back to front. Raises EListError out of range.
    TControl* Controls(int Index) const;

    // A form's window, or a child window in the parent's client area made on
    // first use. Without a parent window this raises Exception("Control 'Name'
    // has no parent window").
    HWND Handle();
    bool HandleAllocated() const { return FHandle != nullptr; }

    // The frontmost visible child at a client point (with its own children
    // searched first), or nullptr.
    TControl* ControlAtPos(const TPoint& Point, bool AllowDisabled) const;

    // Tab moves the focus through the controls with TabStop that are showing
    // and enabled, parent by parent in TabOrder (ties: the order they joined
    // their parent, which also gives TabOrder its starting value).
    bool TabStop = false;
    int TabOrder = 0;
    // Showing, enabled (itself and its parents) and on a form.
    virtual bool CanFocus() const;
    // Makes this control the form's focused control (OnExit of the old one,
    // OnEnter of this one). Raises EInvalidOperation when it cannot take the
    // focus, as the class library does ("Cannot focus a disabled or invisible window").
    void SetFocus();
    bool Focused() const;

    // The keys Tab, Return, Escape and the arrows normally move the focus or
    // press a button; a control that wants one for itself says so.
    virtual bool WantsKey(WORD Key) const;
    // The form hands the focused control its keys; the defaults fire
    // OnKeyDown / OnKeyUp / OnKeyPress. An override calls these first and
    // acts on the key unless a handler set it to 0.
    virtual void KeyDown(WORD& Key, TShiftState Shift);
    virtual void KeyUp(WORD& Key, TShiftState Shift);
    // CodePoint: the typed character; 0 after a handler swallowed it.
    virtual void KeyPress(uint32_t& CodePoint);
    // The focus arrived / left: fire OnEnter / OnExit and repaint.
    virtual void DoEnter();
    virtual void DoExit();

    // Lays out the children with an Align other than alNone.
    void Realign();

    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;

  protected:
    friend class TControl;
    void InsertControl(TControl* AControl);
    void RemoveControl(TControl* AControl);
    // Makes FHandle; forms override it with their top-level window.
    virtual void CreateHandle();
    virtual void DestroyHandle();
    void BoundsChanged() override;
    // The client area its aligned children share (a panel leaves its bevel).
    virtual TRect AlignRect() const { return ClientRect(); }
    // Paints this control and its visible children onto Canvas.
    void PaintTree(TCanvas& Canvas, const TPoint& Origin);
    // The window procedure that feeds Dispatch.
    WNDPROC MakeWindowProc();

    HWND FHandle = nullptr;
    std::vector<TControl*> FControls;
    bool FAligning = false;
    // The next TabOrder handed to a windowed child that joins.
    int FNextTabOrder = 0;
};
