// ComCtrls subset: the up-down.
#pragma once

#include <functional>

#include "platform/vcl/controls.h"

enum TUDBtnType { btNext, btPrev };

using TUDClickEvent = std::function<void(TObject* Sender, TUDBtnType Button)>;
using TUDChangingEvent = std::function<void(TObject* Sender, bool& AllowChange)>;

// Two arrow buttons that step Position between Min and Max by Increment
// (Wrap: past one end to the other; without it they stop at the ends). With
// an associate edit, the up-down sits at the edit's right edge, writes each
// Position into the edit's text (which fires the edit's OnChange) and steps
// from the number the edit shows; the edit's Up and Down keys step it too.
// A press steps once (no repeat while held).
class TUpDown : public TWinControl {
  public:
    explicit TUpDown(TComponent* AOwner);
    ~TUpDown() override;

    TWinControl* Associate() const { return FAssociate; }
    void SetAssociate(TWinControl* Value);
    int Min() const { return FMin; }
    void SetMin(int Value);
    int Max() const { return FMax; }
    void SetMax(int Value);
    int Position() const { return FPosition; }
    // Clamped into Min..Max; rewrites the associate's text.
    void SetPosition(int Value);
    int Increment = 1;
    bool Wrap = false;
    // Up and Down in the associate step the up-down.
    bool ArrowKeys = true;

    // Direction +1 (up, btNext) or -1 (down, btPrev), as a click does:
    // OnChanging may refuse, then Position moves and OnClick fires.
    void Step(int Direction);

    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void SetParent(TWinControl* AParent) override;
    void Paint(TCanvas& Canvas, const TRect& Bounds) override;

    TUDClickEvent OnClick;
    TUDChangingEvent OnChanging;

  private:
    friend class TEdit;
    // Beside the associate, the same height.
    void PlaceBesideAssociate();
    void WriteAssociate();

    TWinControl* FAssociate = nullptr;
    int FMin = 0;
    int FMax = 100;
    int FPosition = 0;
    // 1: the upper button is held, -1: the lower one, 0: none.
    int FPressed = 0;
};
