// Controls subset: TControl (bounds, visibility, cursor, hint, mouse events,
// the paint hook) and TWinControl (child controls and a window handle).
//
// Handles: a form owns a top-level window; every other TWinControl gets, on
// first use of Handle(), a child window whose client area is the control's
// own bounds, so GetClientRect and ClientToScreen of a control's handle
// describe that control (the layer's output control may be any of them).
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
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

// The keyboard's shift keys as the latest input left them.
TShiftState KeyboardShiftState();

class TWinControl;
class TForm;

class TControl : public TComponent {
  public:
    explicit TControl(TComponent* AOwner);
    // Leaves its parent.
    ~TControl() override;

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
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    // Owned by the control; assign its fields, never replace it.
    TFont* const Font;
    bool ParentFont = true;

    // The mouse cursor over this control; crDefault takes the parent's.
    TCursor Cursor = crDefault;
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
    virtual void Click();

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

    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    bool FVisible = true;
    bool FEnabled = true;
    std::string FCaption;
    TColor FColor;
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

    bool TabStop = false;
    int TabOrder = 0;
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
    // Paints this control and its visible children onto Canvas.
    void PaintTree(TCanvas& Canvas, const TPoint& Origin);
    // The window procedure that feeds Dispatch.
    WNDPROC MakeWindowProc();

    HWND FHandle = nullptr;
    std::vector<TControl*> FControls;
};
