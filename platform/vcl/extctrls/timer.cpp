// TTimer over the message loop.
#include <algorithm>
#include <vector>

#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "platform/win/timing.h"

namespace {

// Every live timer; main thread only.
std::vector<TTimer*>& Timers() {
    // Never freed, so timers destroyed during static destruction can still remove themselves.
    static auto* timers = new std::vector<TTimer*>;
    return *timers;
}

int64_t NowUs() {
    int64_t now = 0;
    QueryPerformanceCounter(&now);
    return now;
}

}  // namespace

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
    Timers().push_back(this);
    Schedule();
}

TTimer::~TTimer() {
    auto& all = Timers();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void TTimer::SetEnabled(bool Value) {
    FEnabled = Value;
    Schedule();
}

void TTimer::SetInterval(uint32_t Value) {
    FInterval = Value;
    Schedule();
}

// Restarts the full interval from now. The constructor and both setters come here, so setting even
// the same value postpones the next tick. Widened before multiplying, since 32 bits would overflow
// above 4294967 ms.
void TTimer::Schedule() {
    FDueUs = NowUs() + static_cast<int64_t>(FInterval) * 1000;
}

void TTimer::Timer() {
    if (OnTimer) {
        OnTimer(this);
    }
}

// Milliseconds until the earliest timer that can fire, 0 when one is overdue, -1 when none can.
int TimersNextDueMs() {
    const int64_t now = NowUs();
    int64_t best = -1;
    for (const TTimer* t : Timers()) {
        if (!t->FEnabled || t->FInterval == 0 || !t->OnTimer) {
            continue;
        }
        const int64_t left = std::max<int64_t>(0, t->FDueUs - now);
        best = best < 0 ? left : std::min(best, left);
    }
    if (best < 0) {
        return -1;
    }
    // Rounded up, so a wait never ends just before the timer is due.
    return static_cast<int>(std::min<int64_t>((best + 999) / 1000, 1 << 30));
}

bool FireDueTimer() {
    const int64_t now = NowUs();
    TTimer* due = nullptr;
    for (TTimer* t : Timers()) {
        if (!t->FEnabled || t->FInterval == 0 || !t->OnTimer || t->FDueUs > now) {
            continue;
        }
        if (due == nullptr || t->FDueUs < due->FDueUs) {
            due = t;
        }
    }
    if (due == nullptr) {
        return false;
    }
    // Re-armed before the handler runs, so a message loop inside the handler does not find it
    // still due, and an interval set there is kept. Counting from now drops missed periods: a 100
    // ms timer that is 350 ms late fires once.
    due->FDueUs = now + static_cast<int64_t>(due->FInterval) * 1000;
    FireEvent(due, [due] { due->Timer(); });
    return true;
}
