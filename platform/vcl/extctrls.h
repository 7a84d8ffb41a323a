// ExtCtrls subset: the timer.
#pragma once

#include <cstdint>

#include "platform/vcl/classes.h"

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
