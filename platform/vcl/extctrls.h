// ExtCtrls subset: panels, images, shapes and the timer.
#pragma once

#include <cstdint>

#include "platform/vcl/classes.h"
#include "platform/vcl/controls.h"

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

// A container filled with its colour, with an outer and an inner bevel of
// BevelWidth pixels and BorderWidth between them, and its caption centred.
// Children with an Align share the area inside the bevels (a picture behind
// the other children: a TImage with alClient, sent to the back).
class TPanel : public TWinControl {
  public:
    explicit TPanel(TComponent* AOwner);

    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut Value);
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut Value);
    int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int Value);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int Value);
    TAlignment Alignment = taCenter;

    void Paint(TCanvas& Canvas, const TRect& Bounds) override;

  protected:
    TRect AlignRect() const override;

  private:
    int Edge() const;
    TBevelCut FBevelOuter = bvRaised;
    TBevelCut FBevelInner = bvNone;
    int FBevelWidth = 1;
    int FBorderWidth = 0;
};

// Shows a picture at its top-left corner, clipped to the control; Center
// centres it, Stretch scales it to the control, AutoSize sizes the control to
// it. Nothing is drawn where there is no picture, so the parent shows through.
class TImage : public TGraphicControl {
  public:
    explicit TImage(TComponent* AOwner);
    ~TImage() override;

    // Owned by the image; loading or assigning into it repaints.
    TPicture* const Picture;
    bool Stretch = false;
    bool Center = false;
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);

    void Paint(TCanvas& Canvas, const TRect& Bounds) override;

  private:
    void PictureChanged();
    bool FAutoSize = false;
};

enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };

// A filled outline: Brush fills it (bsClear: not at all), Pen draws its edge
// Pen.Width pixels wide (psClear: none). Square and circle kinds use the
// largest square centred in the control.
class TShape : public TGraphicControl {
  public:
    explicit TShape(TComponent* AOwner);
    ~TShape() override;

    TShapeType Shape() const { return FShape; }
    void SetShape(TShapeType Value);
    // Owned by the shape; call Invalidate after changing their fields.
    TBrush* const Brush;
    TPen* const Pen;

    void Paint(TCanvas& Canvas, const TRect& Bounds) override;

  private:
    TShapeType FShape = stRectangle;
};

// Fires OnTimer every Interval milliseconds on the main thread, from the
// message loop, once no other message is pending (like WM_TIMER: intervals
// missed while the loop was busy fire once, not once each). Runs while
// Enabled, Interval > 0 and OnTimer is set. The clock is the platform's
// performance counter, so a test clock drives it. An exception from OnTimer
// goes to Application's exception handler.
class TTimer : public TComponent {
  public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;

    bool Enabled() const { return FEnabled; }
    // Enabling (again) starts a full interval from now.
    void SetEnabled(bool Value);
    uint32_t Interval() const { return FInterval; }
    // Starts a full interval from now.
    void SetInterval(uint32_t Value);

    TNotifyEvent OnTimer;

  protected:
    // Fires OnTimer.
    virtual void Timer();

  private:
    friend bool FireDueTimer();
    friend int TimersNextDueMs();
    void Schedule();

    bool FEnabled = true;
    uint32_t FInterval = 1000;
    // Performance-counter microseconds at which the timer is due next.
    int64_t FDueUs = 0;
};

// For the message loop: milliseconds until the next running timer is due
// (0: due now; -1: none runs).
int TimersNextDueMs();
// Fires the timer that has been due longest and schedules its next interval;
// false when none is due.
bool FireDueTimer();
