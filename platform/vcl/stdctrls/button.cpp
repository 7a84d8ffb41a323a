// TButton.
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"

// Drives and draws a push button from two bits of state, FPressed and FMouseInside. MouseDown sets
// both, MouseMove updates the second while the button is held, MouseUp clears the first, and Paint
// shows the sunken look only when both are true. The keyboard takes another path: DialogKey
// answers Return and Escape, KeyDown answers Space, and both call Click directly without touching
// the pressed state.
TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
    FWidth = 75;
    FHeight = 25;
    FColor = clBtnFace;
    TabStop = true;
}

bool TButton::DialogKey(WORD Key) {
    if (!CanFocus()) {
        return false;
    }
    const TForm* form = ParentForm();
    // Null when the focus is on something other than a button, such as an edit; then the Default
    // button may take Return.
    const auto* focusedButton =
        form != nullptr ? dynamic_cast<const TButton*>(form->ActiveControl) : nullptr;
    // Return goes to the focused button; to the default one only while no
    // other button has the focus.
    const bool takesReturn = Focused() || (Default && focusedButton == nullptr);
    // Escape needs only Cancel, wherever the focus is. True tells the caller that the key is used
    // up.
    if ((Key == VK_RETURN && takesReturn) || (Key == VK_ESCAPE && Cancel)) {
        Click();
        return true;
    }
    return false;
}

void TButton::KeyDown(WORD& Key, TShiftState Shift) {
    TWinControl::KeyDown(Key, Shift);
    if (Key == VK_SPACE) {
        Click();
    }
}

void TButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TWinControl::MouseDown(Button, Shift, X, Y);
    if (Button == mbLeft) {
        FPressed = true;
        FMouseInside = true;
        Invalidate();
    }
}

void TButton::MouseMove(TShiftState Shift, int X, int Y) {
    TWinControl::MouseMove(Shift, X, Y);
    // Right and bottom edges are outside: at a width of 75, X = 74 is inside and X = 75 is not.
    const bool inside = X >= 0 && Y >= 0 && X < FWidth && Y < FHeight;
    if (FPressed && inside != FMouseInside) {
        FMouseInside = inside;
        Invalidate();
    }
}

void TButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TWinControl::MouseUp(Button, Shift, X, Y);
    if (Button == mbLeft && FPressed) {
        FPressed = false;
        Invalidate();
    }
}

void TButton::Paint(TCanvas& Canvas, const TRect& Bounds) {
    const bool down = FPressed && FMouseInside;
    TRect r = Bounds;
    vcl_paint::Fill(Canvas, r, EffectiveColor());
    const TForm* form = ParentForm();
    const bool focused = Focused();
    // The same focus rule as in DialogKey, so the black frame marks the button that Return would
    // press.
    const bool showsDefault =
        focused || (Default && (form == nullptr ||
                                dynamic_cast<const TButton*>(form->ActiveControl) == nullptr));
    if (showsDefault) {
        vcl_paint::Frame(Canvas, r, clBlack);
        r = vcl_paint::Inset(r, 1);
    }
    if (down) {
        vcl_paint::Frame(Canvas, r, vcl_paint::kShadow);
    } else {
        vcl_paint::ButtonFrame(Canvas, r, false);
    }
    const TFont& font = EffectiveFont();
    const int w = vcl_paint::TextWidth(Canvas, font, FCaption);
    const int h = vcl_paint::LineHeight(Canvas, font);
    const int shift = down ? 1 : 0;
    // Centred on Bounds, not on r, so the caption stays put when the black frame comes or goes. A
    // 40 pixel caption on a 75 pixel button starts at 17, or at 18 while pressed.
    const int x = Bounds.left + ((Bounds.right - Bounds.left) - w) / 2 + shift;
    const int y = Bounds.top + ((Bounds.bottom - Bounds.top) - h) / 2 + shift;
    const TRect inner = vcl_paint::Inset(r, 2);
    if (FEnabled) {
        vcl_paint::Text(Canvas, font, x, y, FCaption, inner);
    } else {
        // The light copy goes first, one pixel down and right; the shadow copy must cover it to
        // look engraved.
        vcl_paint::Text(Canvas, font, x + 1, y + 1, FCaption, inner, vcl_paint::kHighlightLight);
        vcl_paint::Text(Canvas, font, x, y, FCaption, inner, vcl_paint::kShadow);
    }
    if (focused) {
        vcl_paint::FocusFrame(Canvas, vcl_paint::Inset(r, 3), clBlack);
    }
}
